#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kelvoran {

class Statement;

// The text SQLite gives for a failure: its message when it has one, else the description
// of the result code.
std::string sqlite_reason(sqlite3* db, int rc);

// Owns one SQLite connection. All SQL runs through prepared statements with bound
// parameters; nothing here splices input into statement text.
class Database {
 public:
  // Read-write, created when missing, URI names allowed, SQLite's own mutex off: the
  // owner serialises every use of the connection.
  static Result<Database> open(const std::filesystem::path& path);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs one or more statements without parameters; the error is SQLite's text.
  Status exec(std::string_view sql);
  // Runs one statement and reads the first column of its first row as a boolean;
  // false when there is no row.
  Result<bool> query_bool(std::string_view sql);
  Result<int64_t> query_int(std::string_view sql);

  Result<Statement> prepare(std::string_view sql);

  int64_t changes() const { return sqlite3_changes64(db_.get()); }
  sqlite3* handle() const { return db_.get(); }
  std::string last_error() const { return sqlite3_errmsg(db_.get()); }

  Status load_extension(const std::filesystem::path& path);

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  explicit Database(sqlite3* db) : db_(db) {}
  std::unique_ptr<sqlite3, Closer> db_;
};

// A NULL value to bind.
struct SqlNull {};

// One prepared statement. Parameters are 1-based as in SQL ("?1").
class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;

  Status bind(int index, std::string_view text);
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<int64_t>(value ? 1 : 0)); }
  Status bind(int index, SqlNull);
  Status bind_blob(int index, const std::vector<unsigned char>& bytes);

  // Binds the values to ?1, ?2, ... in order.
  template <typename... Values>
  Status bind_all(const Values&... values) {
    int index = 0;
    Status status = ok_status();
    ((status.ok() ? (void)(status = bind(++index, values)) : (void)0), ...);
    return status;
  }

  // Advances one step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring rows.
  Status run();
  void reset();

  int column_type(int i) const { return sqlite3_column_type(stmt_.get(), i); }
  const char* column_name(int i) const { return sqlite3_column_name(stmt_.get(), i); }
  std::string column_text(int i) const;
  // Valid until the statement steps, resets or goes.
  std::string_view column_text_view(int i) const;
  int64_t column_int(int i) const { return sqlite3_column_int64(stmt_.get(), i); }
  std::vector<unsigned char> column_blob(int i) const;
  sqlite3_stmt* handle() const { return stmt_.get(); }

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Status check(int rc);
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

// Reads typed columns of the current row, remembering the first conversion failure so
// that a row can be read in one pass and checked once. Types are strict: text columns
// must hold TEXT, integer columns INTEGER.
class RowReader {
 public:
  explicit RowReader(const Statement& stmt) : stmt_(stmt) {}

  std::string text(int i);
  // The text in place: valid until the statement steps again.
  std::string_view text_view(int i);
  int64_t integer(int i);
  // An INTEGER column that must fit 32 bits.
  int32_t int32(int i);
  bool boolean(int i) { return integer(i) != 0; }
  std::vector<unsigned char> blob(int i);
  // A text or NULL column; anything else fails.
  std::optional<std::string> text_or_null(int i);

  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }
  // For columns whose type decides how they are read.
  const Statement& statement() const { return stmt_; }

 private:
  bool expect(int i, int type);
  const Statement& stmt_;
  std::optional<std::string> error_;
};

}  // namespace kelvoran
