#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/setup.h"
#include "commands/command_table.h"
#include "commands/core_state.h"
#include "db/database.h"
#include "db/migrations.h"
#include "db/query.h"
#include "test_support.h"

namespace kelvoran::testing {

// The replication extension built with the tests.
inline std::filesystem::path extension_path() { return KELVORAN_TEST_EXTENSION; }

// A connection to `file` with the replication extension loaded. Commits do not wait for
// the disk: these tests need no durability, only speed.
inline Database open_replicated(const std::filesystem::path& file) {
  auto db = Database::open(file);
  EXPECT_TRUE(db.ok()) << db.error();
  EXPECT_TRUE(db->exec("PRAGMA synchronous = OFF").ok());
  Status loaded = db->load_extension(extension_path());
  EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error());
  return std::move(db).value();
}

// One change of the feed, with its values as SQLite holds them.
struct Change {
  std::string table;
  std::vector<unsigned char> pk;
  std::string cid;
  SqlValue val;
  int64_t col_version = 0;
  int64_t db_version = 0;
  std::vector<unsigned char> site_id;
  int64_t cl = 0;
  int64_t seq = 0;
};

inline SqlValue column_value(const Statement& stmt, int i) {
  switch (stmt.column_type(i)) {
    case SQLITE_INTEGER:
      return stmt.column_int(i);
    case SQLITE_TEXT:
      return stmt.column_text(i);
    case SQLITE_BLOB:
      return stmt.column_blob(i);
    default:
      return SqlNull{};
  }
}

// The feed after `since`, in feed order.
inline std::vector<Change> read_feed(Database& db, int64_t since = 0) {
  auto stmt = db.prepare(
      "SELECT [table], pk, cid, val, col_version, db_version, site_id, cl, seq FROM crsql_changes "
      "WHERE db_version > ?1 ORDER BY db_version, seq");
  EXPECT_TRUE(stmt.ok()) << stmt.error();
  std::vector<Change> out;
  if (!stmt.ok() || !stmt->bind(1, since).ok()) return out;
  for (auto row = stmt->step(); row.ok() && *row; row = stmt->step()) {
    Change c;
    c.table = stmt->column_text(0);
    c.pk = stmt->column_blob(1);
    c.cid = stmt->column_text(2);
    c.val = column_value(*stmt, 3);
    c.col_version = stmt->column_int(4);
    c.db_version = stmt->column_int(5);
    c.site_id = stmt->column_blob(6);
    c.cl = stmt->column_int(7);
    c.seq = stmt->column_int(8);
    out.push_back(std::move(c));
  }
  return out;
}

// Inserts one change into the feed; the error text when the extension refuses it.
inline Status apply_change(Database& db, const Change& c) {
  return execute(
      db, "apply",
      "INSERT INTO crsql_changes ([table], pk, cid, val, col_version, db_version, "
      "site_id, cl, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
      {c.table, c.pk, c.cid, c.val, c.col_version, c.db_version, c.site_id, c.cl, c.seq});
}

inline std::vector<unsigned char> site_of(Database& db) {
  auto stmt = db.prepare("SELECT crsql_site_id()");
  EXPECT_TRUE(stmt.ok() && *stmt->step());
  return stmt->column_blob(0);
}

// Sends every change of `from` that `to` did not author.
inline void sync(Database& from, Database& to) {
  std::vector<unsigned char> target = site_of(to);
  for (const Change& c : read_feed(from)) {
    if (c.site_id == target) continue;
    Status applied = apply_change(to, c);
    EXPECT_TRUE(applied.ok()) << applied.error();
  }
}

inline int64_t feed_version(Database& db) {
  return *db.query_int("SELECT COALESCE(MAX(db_version), 0) FROM crsql_changes");
}

// A whole core set up with the replication extension: on its own data directory through
// the setup step, or (for tests that need many) on an in-memory database prepared the same
// way: extension, migrations, replication switched on. Device(WithoutExtension{}) runs
// the setup step with no extension to find.
struct InMemory {};
struct WithoutExtension {};

class Device {
 public:
  explicit Device(InMemory) {
    auto opened = Database::open(":memory:");
    EXPECT_TRUE(opened.ok());
    Database db = std::move(opened).value();
    Status ready = db.load_extension(extension_path());
    ::testing::internal::CaptureStdout();
    if (ready) ready = run_migrations(db);
    log_ = ::testing::internal::GetCapturedStdout();
    if (ready) ready = run_crr(db);
    EXPECT_TRUE(ready.ok()) << ready.error();
    state_.db = std::make_unique<DbState>(std::move(db));
  }

  Device() : Device(std::vector<std::filesystem::path>{extension_path()}) {}
  explicit Device(WithoutExtension) : Device(std::vector<std::filesystem::path>{}) {}

  explicit Device(const std::vector<std::filesystem::path>& extension_candidates) {
    state_.data_dir_override = dir_.path();
    ::testing::internal::CaptureStdout();
    Status setup = run_setup(state_, extension_candidates);
    log_ = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(setup.ok()) << setup.error();
  }

  json call(std::string_view command, const json& args = json::object()) {
    return call_ok(state_, command, args);
  }

  std::string call_error(std::string_view command, const json& args = json::object()) {
    return call_fails(state_, command, args);
  }

  // Runs `body` on the device's connection under its lock.
  template <typename Body>
  auto with_db(Body&& body) {
    auto guard = state_.db->lock();
    EXPECT_TRUE(guard.ok());
    return body(**guard);
  }

  int64_t query_int(const std::string& sql) {
    return with_db([&](Database& db) { return *db.query_int(sql); });
  }

  CoreState& state() { return state_; }
  const std::string& setup_log() const { return log_; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  CoreState state_;
  std::string log_;
};

}  // namespace kelvoran::testing
