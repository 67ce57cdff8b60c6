#include "db/database.h"

#include <utility>

namespace kelvoran {

std::string sqlite_reason(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) == rc) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

Result<Database> Database::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string reason = raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    sqlite3_close_v2(raw);
    return fail(reason);
  }
  sqlite3_extended_result_codes(raw, 0);
  return Database(raw);
}

Status Database::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  int rc = sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return ok_status();
  std::string reason = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(reason);
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(raw);
    return fail(sqlite_reason(db_.get(), rc));
  }
  return Statement(db_.get(), raw);
}

Result<bool> Database::query_bool(std::string_view sql) {
  auto value = query_int(sql);
  if (!value) return std::move(value).take_error();
  return *value != 0;
}

Result<int64_t> Database::query_int(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt) return std::move(stmt).take_error();
  auto row = stmt->step();
  if (!row) return std::move(row).take_error();
  if (!*row) return int64_t{0};
  return stmt->column_int(0);
}

Status Database::load_extension(const std::filesystem::path& path) {
  sqlite3_db_config(db_.get(), SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 1, nullptr);
  char* message = nullptr;
  int rc = sqlite3_load_extension(db_.get(), path.c_str(), nullptr, &message);
  if (rc == SQLITE_OK) return ok_status();
  std::string reason = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(reason);
}

Status Statement::check(int rc) {
  if (rc == SQLITE_OK) return ok_status();
  return fail(sqlite_reason(db_, rc));
}

Status Statement::bind(int index, std::string_view text) {
  return check(sqlite3_bind_text64(stmt_.get(), index, text.data(), text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8));
}

Status Statement::bind(int index, int64_t value) {
  return check(sqlite3_bind_int64(stmt_.get(), index, value));
}

Status Statement::bind(int index, SqlNull) { return check(sqlite3_bind_null(stmt_.get(), index)); }

Status Statement::bind_blob(int index, const std::vector<unsigned char>& bytes) {
  // A zero-length blob must still be a blob, not NULL.
  static const unsigned char kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  return check(sqlite3_bind_blob64(stmt_.get(), index, data, bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_reason(db_, rc));
}

Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::move(row).take_error();
    if (!*row) return ok_status();
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

std::string Statement::column_text(int i) const { return std::string(column_text_view(i)); }

std::string_view Statement::column_text_view(int i) const {
  const unsigned char* text = sqlite3_column_text(stmt_.get(), i);
  int size = sqlite3_column_bytes(stmt_.get(), i);
  return text == nullptr ? std::string_view()
                         : std::string_view(reinterpret_cast<const char*>(text), size);
}

std::vector<unsigned char> Statement::column_blob(int i) const {
  const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(stmt_.get(), i));
  int size = sqlite3_column_bytes(stmt_.get(), i);
  return data == nullptr ? std::vector<unsigned char>()
                         : std::vector<unsigned char>(data, data + size);
}

namespace {
const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}
}  // namespace

bool RowReader::expect(int i, int type) {
  if (error_) return false;
  int actual = stmt_.column_type(i);
  if (actual == type) return true;
  const char* name = stmt_.column_name(i);
  error_ = std::string("Invalid column type ") + type_name(actual) +
           " at index: " + std::to_string(i) + ", name: " + (name != nullptr ? name : "");
  return false;
}

std::string RowReader::text(int i) { return std::string(text_view(i)); }

std::string_view RowReader::text_view(int i) {
  return expect(i, SQLITE_TEXT) ? stmt_.column_text_view(i) : std::string_view();
}

int64_t RowReader::integer(int i) { return expect(i, SQLITE_INTEGER) ? stmt_.column_int(i) : 0; }

int32_t RowReader::int32(int i) {
  int64_t value = integer(i);
  if (!error_ && (value < INT32_MIN || value > INT32_MAX)) {
    error_ = "Integer " + std::to_string(value) + " out of range at index " + std::to_string(i);
    return 0;
  }
  return static_cast<int32_t>(value);
}

std::vector<unsigned char> RowReader::blob(int i) {
  // An empty blob written as '' is stored as TEXT; both read as bytes.
  if (!error_ && stmt_.column_type(i) == SQLITE_TEXT) {
    std::string text = stmt_.column_text(i);
    return std::vector<unsigned char>(text.begin(), text.end());
  }
  return expect(i, SQLITE_BLOB) ? stmt_.column_blob(i) : std::vector<unsigned char>();
}

std::optional<std::string> RowReader::text_or_null(int i) {
  if (!error_ && stmt_.column_type(i) == SQLITE_NULL) return std::nullopt;
  return text(i);
}

}  // namespace kelvoran
