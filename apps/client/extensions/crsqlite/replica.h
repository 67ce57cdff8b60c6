#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "crr_table.h"
#include "statement.h"
#include "value.h"

namespace crr {

inline constexpr size_t kSiteIdBytes = 16;

// Values of a change as the feed's insert receives it, already checked for shape.
struct IncomingChange {
  CrrTable* table = nullptr;
  std::vector<Value> key;
  int column = -1;  // index into the table's value columns; -1 for the row sentinel
  sqlite3_value* value = nullptr;
  int64_t col_version = 0;
  int64_t db_version = 0;
  std::string site_id;  // kSiteIdBytes bytes
  int64_t cl = 0;
};

// The extension's state for one connection: the local site ID, the replicated tables,
// the version of the open transaction and the statements cached for all of them.
// Owned by the connection (its client data); every use happens on that connection, which
// its owner serialises, so nothing here takes a lock.
//
// Versions: every change made in one transaction is stamped with the same db_version,
// one above the highest version in the feed when the transaction first changes a
// replicated table; a merged change raises the transaction's version to at least the
// version its author gave it. `seq` numbers the changes of the transaction in order.
class Replica {
 public:
  explicit Replica(sqlite3* db);
  ~Replica();
  Replica(const Replica&) = delete;
  Replica& operator=(const Replica&) = delete;

  sqlite3* db() const { return db_; }
  const std::string& error() const { return error_; }

  // Creates the site and table registries when missing and gives the file its site ID;
  // then loads the registered tables and puts up their triggers.
  bool open();

  const std::string& site_id() const { return site_id_; }
  // The ordinal under which a site is stored in the clock tables (0: this site).
  bool site_ordinal(const std::string& site_id, int64_t* ordinal);
  bool site_of_ordinal(int64_t ordinal, std::string* site_id);

  // Tables.
  CrrTable* table(const std::string& name);
  std::shared_ptr<CrrTable> shared_table(const std::string& name);
  // Every replicated table (reloaded first when a rollback may have changed them).
  std::vector<std::shared_ptr<CrrTable>> tables();
  // Reads the replicated tables' columns again (after a schema change this connection
  // was not told of). Triggers stay as they are until the next load.
  bool reload_tables() { return load_tables(); }
  bool make_replicated(const std::string& name);
  bool begin_alter(const std::string& name);
  bool commit_alter(const std::string& name);

  // Local writes, reported by the triggers.
  bool record_insert(CrrTable& table, const std::vector<Value>& key);
  bool record_update(CrrTable& table, const std::vector<Value>& old_key,
                     const std::vector<Value>& new_key, const std::vector<bool>& changed);
  bool record_delete(CrrTable& table, const std::vector<Value>& key);
  // True while the extension itself writes replicated tables (merges): the triggers
  // then record nothing.
  bool merging() const { return merging_; }

  // Merges one change received from another replica (or ignores it when it is older or
  // already known).
  bool merge(const IncomingChange& change);

  // The highest version in the feed: what the last committed change was stamped with.
  bool db_version(int64_t* version);

  // Transaction boundaries, from the connection's commit and rollback hooks.
  void on_commit();
  void on_rollback();

  // Releases every cached statement; they are prepared again on next use.
  void finalize_statements();

 private:
  bool fail(std::string message);
  bool fail_sqlite(const std::string& context);
  sqlite3_stmt* cached(Statement& slot, const std::string& sql);
  bool exec(const std::string& sql);
  // Releases the savepoint of a schema step, or rolls the step back when it failed.
  bool finish_step(bool done);
  bool load_tables();
  bool transaction_version(int64_t at_least, int64_t* version);
  int64_t next_seq(int64_t count = 1);

  bool find_key(CrrTable& table, const std::vector<Value>& key, int64_t* row, int64_t* cl);
  bool insert_key(CrrTable& table, const std::vector<Value>& key, int64_t cl, int64_t* row);
  bool set_cl(CrrTable& table, int64_t row, int64_t cl);
  bool run_keyed(CrrTable& table, Statement& slot, const std::string& sql, int64_t row);
  bool set_cell(CrrTable& table, int64_t row, const std::string& column, int64_t col_version,
                int64_t version, int64_t site_ordinal);
  bool write_key_value(CrrTable& table, Statement& slot, const std::string& sql,
                       const std::vector<Value>& key, sqlite3_value* value);
  bool backfill_rows(CrrTable& table);
  bool backfill_column(CrrTable& table, const std::string& column);

  sqlite3* db_;
  std::string error_;
  std::string site_id_;
  // Site ordinals both ways; loaded lazily from the site registry.
  std::unordered_map<std::string, int64_t> ordinal_of_site_;
  std::unordered_map<int64_t, std::string> site_of_ordinal_;
  std::map<std::string, std::shared_ptr<CrrTable>> tables_;
  // Value columns of a table between crsql_begin_alter and crsql_commit_alter.
  std::map<std::string, std::vector<std::string>> altering_;
  int64_t pending_version_ = 0;  // 0: the open transaction has no change yet
  int64_t seq_ = 0;
  bool merging_ = false;
  bool tables_stale_ = false;

  Statement site_lookup_;
  Statement site_insert_;
  Statement site_by_ordinal_;
};

}  // namespace crr
