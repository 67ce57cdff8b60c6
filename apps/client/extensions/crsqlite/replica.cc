#include "replica.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "primary_key.h"

#if defined(__APPLE__)
#include <sys/random.h>
#endif

namespace crr {
namespace {

// Sets a flag for the lifetime of a scope.
class FlagScope {
 public:
  explicit FlagScope(bool& flag) : flag_(flag), saved_(flag) { flag_ = true; }
  ~FlagScope() { flag_ = saved_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool saved_;
};

int bind_key(sqlite3_stmt* stmt, const std::vector<Value>& key, int first) {
  for (size_t i = 0; i < key.size(); ++i) {
    int rc = key[i].bind(stmt, first + static_cast<int>(i));
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

std::string random_site_id() {
  std::string bytes(kSiteIdBytes, '\0');
  if (getentropy(bytes.data(), bytes.size()) != 0) {
    sqlite3_randomness(static_cast<int>(bytes.size()), bytes.data());
  }
  return bytes;
}

}  // namespace

Replica::Replica(sqlite3* db) : db_(db) {}

Replica::~Replica() { finalize_statements(); }

bool Replica::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool Replica::fail_sqlite(const std::string& context) {
  std::string reason = sqlite3_errmsg(db_);
  return fail(context.empty() ? reason : context + ": " + reason);
}

sqlite3_stmt* Replica::cached(Statement& slot, const std::string& sql) {
  if (slot.prepare(db_, sql) != SQLITE_OK) {
    fail_sqlite("");
    slot.finalize();
    return nullptr;
  }
  return slot.get();
}

bool Replica::exec(const std::string& sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  std::string reason = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return fail(reason);
}

bool Replica::open() {
  if (!exec("CREATE TABLE IF NOT EXISTS main.__crr_sites (ordinal INTEGER PRIMARY KEY, "
            "site_id BLOB NOT NULL UNIQUE);"
            "CREATE TABLE IF NOT EXISTS main.__crr_tables (name TEXT NOT NULL PRIMARY KEY);")) {
    return false;
  }
  Statement read;
  if (read.prepare(db_, "SELECT site_id FROM main.__crr_sites WHERE ordinal = 0", false) !=
      SQLITE_OK) {
    return fail_sqlite("");
  }
  int rc = sqlite3_step(read.get());
  if (rc == SQLITE_ROW) {
    const void* blob = sqlite3_column_blob(read.get(), 0);
    site_id_.assign(static_cast<const char*>(blob), sqlite3_column_bytes(read.get(), 0));
  } else if (rc == SQLITE_DONE) {
    std::string fresh = random_site_id();
    Statement insert;
    if (insert.prepare(db_, "INSERT INTO main.__crr_sites (ordinal, site_id) VALUES (0, ?1)",
                       false) != SQLITE_OK) {
      return fail_sqlite("");
    }
    sqlite3_bind_blob(insert.get(), 1, fresh.data(), static_cast<int>(fresh.size()),
                      SQLITE_TRANSIENT);
    if (sqlite3_step(insert.get()) != SQLITE_DONE) return fail_sqlite("");
    site_id_ = std::move(fresh);
  } else {
    return fail_sqlite("");
  }
  if (!load_tables()) return false;
  for (const auto& [name, table] : tables_) {
    if (!exec(table->create_triggers_sql())) return false;
  }
  return true;
}

bool Replica::load_tables() {
  Statement list;
  if (list.prepare(db_, "SELECT name FROM main.__crr_tables", false) != SQLITE_OK) {
    return fail_sqlite("");
  }
  std::map<std::string, std::shared_ptr<CrrTable>> loaded;
  int rc;
  while ((rc = sqlite3_step(list.get())) == SQLITE_ROW) {
    std::string name = reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0));
    std::string ignored;
    // A registered table that no longer exists simply stops replicating.
    if (auto table = CrrTable::load(db_, name, &ignored)) loaded[name] = std::move(table);
  }
  if (rc != SQLITE_DONE) return fail_sqlite("");
  tables_ = std::move(loaded);
  tables_stale_ = false;
  return true;
}

std::shared_ptr<CrrTable> Replica::shared_table(const std::string& name) {
  if (tables_stale_ && !load_tables()) return nullptr;
  auto found = tables_.find(name);
  return found == tables_.end() ? nullptr : found->second;
}

CrrTable* Replica::table(const std::string& name) { return shared_table(name).get(); }

std::vector<std::shared_ptr<CrrTable>> Replica::tables() {
  std::vector<std::shared_ptr<CrrTable>> out;
  if (tables_stale_ && !load_tables()) return out;
  for (const auto& [name, table] : tables_) out.push_back(table);
  return out;
}

bool Replica::site_ordinal(const std::string& site_id, int64_t* ordinal) {
  if (site_id == site_id_) {
    *ordinal = 0;
    return true;
  }
  if (auto found = ordinal_of_site_.find(site_id); found != ordinal_of_site_.end()) {
    *ordinal = found->second;
    return true;
  }
  sqlite3_stmt* lookup =
      cached(site_lookup_, "SELECT ordinal FROM main.__crr_sites WHERE site_id = ?1");
  if (lookup == nullptr) return false;
  {
    Statement::Use use(lookup);
    sqlite3_bind_blob(lookup, 1, site_id.data(), static_cast<int>(site_id.size()),
                      SQLITE_TRANSIENT);
    int rc = sqlite3_step(lookup);
    if (rc == SQLITE_ROW) {
      *ordinal = sqlite3_column_int64(lookup, 0);
      ordinal_of_site_[site_id] = *ordinal;
      site_of_ordinal_[*ordinal] = site_id;
      return true;
    }
    if (rc != SQLITE_DONE) return fail_sqlite("");
  }
  sqlite3_stmt* insert =
      cached(site_insert_, "INSERT INTO main.__crr_sites (site_id) VALUES (?1) RETURNING ordinal");
  if (insert == nullptr) return false;
  Statement::Use use(insert);
  sqlite3_bind_blob(insert, 1, site_id.data(), static_cast<int>(site_id.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(insert) != SQLITE_ROW) return fail_sqlite("");
  *ordinal = sqlite3_column_int64(insert, 0);
  if (sqlite3_step(insert) != SQLITE_DONE) return fail_sqlite("");
  ordinal_of_site_[site_id] = *ordinal;
  site_of_ordinal_[*ordinal] = site_id;
  return true;
}

bool Replica::site_of_ordinal(int64_t ordinal, std::string* site_id) {
  if (ordinal == 0) {
    *site_id = site_id_;
    return true;
  }
  if (auto found = site_of_ordinal_.find(ordinal); found != site_of_ordinal_.end()) {
    *site_id = found->second;
    return true;
  }
  sqlite3_stmt* lookup =
      cached(site_by_ordinal_, "SELECT site_id FROM main.__crr_sites WHERE ordinal = ?1");
  if (lookup == nullptr) return false;
  Statement::Use use(lookup);
  sqlite3_bind_int64(lookup, 1, ordinal);
  int rc = sqlite3_step(lookup);
  if (rc != SQLITE_ROW) {
    return rc == SQLITE_DONE ? fail("unknown site ordinal " + std::to_string(ordinal))
                             : fail_sqlite("");
  }
  const void* blob = sqlite3_column_blob(lookup, 0);
  site_id->assign(static_cast<const char*>(blob), sqlite3_column_bytes(lookup, 0));
  site_of_ordinal_[ordinal] = *site_id;
  ordinal_of_site_[*site_id] = ordinal;
  return true;
}

// Each clock table's index on db_version makes this one index step per table.
bool Replica::db_version(int64_t* version) {
  int64_t highest = 0;
  for (const auto& table : tables()) {
    sqlite3_stmt* max = cached(table->statements().max_version, table->max_version_sql());
    if (max == nullptr) return false;
    Statement::Use use(max);
    if (sqlite3_step(max) != SQLITE_ROW) return fail_sqlite("");
    int64_t value = sqlite3_column_int64(max, 0);
    if (value > highest) highest = value;
  }
  *version = highest;
  return true;
}

bool Replica::transaction_version(int64_t at_least, int64_t* version) {
  if (pending_version_ == 0) {
    int64_t highest = 0;
    if (!db_version(&highest)) return false;
    pending_version_ = highest + 1;
  }
  if (at_least > pending_version_) pending_version_ = at_least;
  *version = pending_version_;
  return true;
}

int64_t Replica::next_seq(int64_t count) {
  int64_t first = seq_;
  seq_ += count;
  return first;
}

void Replica::on_commit() {
  pending_version_ = 0;
  seq_ = 0;
}

void Replica::on_rollback() {
  pending_version_ = 0;
  seq_ = 0;
  altering_.clear();
  // Rolled-back site rows may have taken ordinals that will be handed out again.
  ordinal_of_site_.clear();
  site_of_ordinal_.clear();
  tables_stale_ = true;
}

void Replica::finalize_statements() {
  site_lookup_.finalize();
  site_insert_.finalize();
  site_by_ordinal_.finalize();
  for (auto& [name, table] : tables_) table->finalize_statements();
}

bool Replica::find_key(CrrTable& table, const std::vector<Value>& key, int64_t* row, int64_t* cl) {
  sqlite3_stmt* find = cached(table.statements().find_key, table.find_key_sql());
  if (find == nullptr) return false;
  Statement::Use use(find);
  bind_key(find, key, 1);
  int rc = sqlite3_step(find);
  if (rc == SQLITE_ROW) {
    *row = sqlite3_column_int64(find, 0);
    *cl = sqlite3_column_int64(find, 1);
    return true;
  }
  if (rc != SQLITE_DONE) return fail_sqlite("");
  *row = 0;
  *cl = 0;
  return true;
}

bool Replica::insert_key(CrrTable& table, const std::vector<Value>& key, int64_t cl, int64_t* row) {
  sqlite3_stmt* insert = cached(table.statements().insert_key, table.insert_key_sql());
  if (insert == nullptr) return false;
  Statement::Use use(insert);
  sqlite3_bind_int64(insert, 1, cl);
  bind_key(insert, key, 2);
  if (sqlite3_step(insert) != SQLITE_DONE) return fail_sqlite("");
  *row = sqlite3_last_insert_rowid(db_);
  return true;
}

bool Replica::set_cl(CrrTable& table, int64_t row, int64_t cl) {
  sqlite3_stmt* update = cached(table.statements().set_cl, table.set_cl_sql());
  if (update == nullptr) return false;
  Statement::Use use(update);
  sqlite3_bind_int64(update, 1, row);
  sqlite3_bind_int64(update, 2, cl);
  return sqlite3_step(update) == SQLITE_DONE || fail_sqlite("");
}

bool Replica::run_keyed(CrrTable&, Statement& slot, const std::string& sql, int64_t row) {
  sqlite3_stmt* stmt = cached(slot, sql);
  if (stmt == nullptr) return false;
  Statement::Use use(stmt);
  sqlite3_bind_int64(stmt, 1, row);
  return sqlite3_step(stmt) == SQLITE_DONE || fail_sqlite("");
}

bool Replica::set_cell(CrrTable& table, int64_t row, const std::string& column, int64_t col_version,
                       int64_t version, int64_t site_ordinal) {
  sqlite3_stmt* set = cached(table.statements().set_cell, table.set_cell_sql());
  if (set == nullptr) return false;
  Statement::Use use(set);
  sqlite3_bind_int64(set, 1, row);
  sqlite3_bind_text(set, 2, column.data(), static_cast<int>(column.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(set, 3, col_version);
  sqlite3_bind_int64(set, 4, version);
  sqlite3_bind_int64(set, 5, site_ordinal);
  sqlite3_bind_int64(set, 6, next_seq());
  return sqlite3_step(set) == SQLITE_DONE || fail_sqlite("");
}

bool Replica::write_key_value(CrrTable&, Statement& slot, const std::string& sql,
                              const std::vector<Value>& key, sqlite3_value* value) {
  sqlite3_stmt* stmt = cached(slot, sql);
  if (stmt == nullptr) return false;
  Statement::Use use(stmt);
  bind_key(stmt, key, 1);
  if (value != nullptr) sqlite3_bind_value(stmt, static_cast<int>(key.size()) + 1, value);
  return sqlite3_step(stmt) == SQLITE_DONE || fail_sqlite("");
}

// ---- local writes -------------------------------------------------------------------

bool Replica::record_insert(CrrTable& table, const std::vector<Value>& key) {
  if (merging_) return true;
  int64_t version = 0;
  if (!transaction_version(0, &version)) return false;
  int64_t row = 0;
  int64_t cl = 0;
  if (!find_key(table, key, &row, &cl)) return false;
  auto& s = table.statements();
  if (row == 0) {
    cl = 1;
    if (!insert_key(table, key, cl, &row)) return false;
  } else if (cl % 2 == 0) {
    // A deleted row comes back: a new life whose cells start afresh.
    ++cl;
    if (!set_cl(table, row, cl)) return false;
    if (!run_keyed(table, s.clear_cells, table.clear_cells_sql(), row)) return false;
  }
  if (table.value_columns().empty()) return set_cell(table, row, kRowSentinel, cl, version, 0);
  sqlite3_stmt* record = cached(s.record_row, table.record_row_sql());
  if (record == nullptr) return false;
  Statement::Use use(record);
  sqlite3_bind_int64(record, 1, row);
  sqlite3_bind_int64(record, 2, version);
  sqlite3_bind_int64(record, 3, next_seq(static_cast<int64_t>(table.value_columns().size())));
  return sqlite3_step(record) == SQLITE_DONE || fail_sqlite("");
}

bool Replica::record_delete(CrrTable& table, const std::vector<Value>& key) {
  if (merging_) return true;
  int64_t row = 0;
  int64_t cl = 0;
  if (!find_key(table, key, &row, &cl)) return false;
  if (row != 0 && cl % 2 == 0) return true;  // already deleted
  int64_t version = 0;
  if (!transaction_version(0, &version)) return false;
  if (row == 0) {
    cl = 2;
    if (!insert_key(table, key, cl, &row)) return false;
  } else {
    ++cl;
    if (!set_cl(table, row, cl)) return false;
  }
  auto& s = table.statements();
  if (!run_keyed(table, s.clear_cells, table.clear_cells_sql(), row)) return false;
  return set_cell(table, row, kRowSentinel, cl, version, 0);
}

bool Replica::record_update(CrrTable& table, const std::vector<Value>& old_key,
                            const std::vector<Value>& new_key, const std::vector<bool>& changed) {
  if (merging_) return true;
  if (pack_key(old_key) != pack_key(new_key)) {
    // A changed primary key is the old row's end and a new row.
    return record_delete(table, old_key) && record_insert(table, new_key);
  }
  int64_t row = 0;
  int64_t cl = 0;
  if (!find_key(table, new_key, &row, &cl)) return false;
  if (row == 0 || cl % 2 == 0) return record_insert(table, new_key);
  auto& s = table.statements();
  for (size_t i = 0; i < changed.size() && i < table.value_columns().size(); ++i) {
    if (!changed[i]) continue;
    int64_t version = 0;
    if (!transaction_version(0, &version)) return false;
    sqlite3_stmt* bump = cached(s.bump_cell, table.bump_cell_sql());
    if (bump == nullptr) return false;
    Statement::Use use(bump);
    const std::string& column = table.value_columns()[i].name;
    sqlite3_bind_int64(bump, 1, row);
    sqlite3_bind_text(bump, 2, column.data(), static_cast<int>(column.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(bump, 3, version);
    sqlite3_bind_int64(bump, 4, next_seq());
    if (sqlite3_step(bump) != SQLITE_DONE) return fail_sqlite("");
  }
  return true;
}

// ---- merges ---------------------------------------------------------------------------

bool Replica::merge(const IncomingChange& change) {
  CrrTable& table = *change.table;
  auto& s = table.statements();
  const std::string column =
      change.column < 0 ? std::string(kRowSentinel) : table.value_columns()[change.column].name;

  int64_t row = 0;
  int64_t local_cl = 0;
  bool has_clock = false;
  int64_t local_col_version = 0;
  Value local_value;
  {
    sqlite3_stmt* lookup = cached(s.merge_lookup, table.merge_lookup_sql());
    if (lookup == nullptr) return false;
    Statement::Use use(lookup);
    sqlite3_bind_text(lookup, 1, column.data(), static_cast<int>(column.size()), SQLITE_TRANSIENT);
    bind_key(lookup, change.key, 2);
    int rc = sqlite3_step(lookup);
    if (rc == SQLITE_ROW) {
      row = sqlite3_column_int64(lookup, 0);
      local_cl = sqlite3_column_int64(lookup, 1);
      has_clock = sqlite3_column_type(lookup, 2) != SQLITE_NULL;
      local_col_version = sqlite3_column_int64(lookup, 2);
      local_value = Value::column(lookup, 3);
    } else if (rc != SQLITE_DONE) {
      return fail_sqlite("");
    }
  }

  if (change.cl < local_cl) return true;  // an older life of the row
  if (change.cl == local_cl) {
    // Same life: only a value cell of a living row can still move.
    if (change.column < 0 || change.cl % 2 == 0) return true;
    bool wins = !has_clock || change.col_version > local_col_version;
    if (has_clock && change.col_version == local_col_version) {
      Affinity affinity = table.value_columns()[change.column].affinity;
      wins = compare(with_affinity(change.value, affinity), local_value) > 0;
    }
    if (!wins) return true;
  }

  int64_t ordinal = 0;
  if (!site_ordinal(change.site_id, &ordinal)) return false;
  int64_t version = 0;
  if (!transaction_version(change.db_version, &version)) return false;
  FlagScope merging(merging_);

  if (change.cl == local_cl) {
    if (!write_key_value(table, s.upsert_value[change.column],
                         table.upsert_value_sql(change.column), change.key, change.value)) {
      return false;
    }
    return set_cell(table, row, column, change.col_version, version, ordinal);
  }

  // A later life of the row: deleted when the causal length is even, (re)created when odd.
  // The table itself is written first, so that a change it refuses leaves no trace.
  bool deleted = change.cl % 2 == 0;
  if (deleted) {
    if (!write_key_value(table, s.delete_row, table.delete_row_sql(), change.key, nullptr))
      return false;
  } else if (change.column < 0) {
    if (!write_key_value(table, s.insert_key_only, table.insert_key_only_sql(), change.key,
                         nullptr))
      return false;
  } else if (!write_key_value(table, s.upsert_value[change.column],
                              table.upsert_value_sql(change.column), change.key, change.value)) {
    return false;
  }
  if (row == 0) {
    if (!insert_key(table, change.key, change.cl, &row)) return false;
  } else {
    if (!set_cl(table, row, change.cl)) return false;
    if (!run_keyed(table, s.clear_cells, table.clear_cells_sql(), row)) return false;
  }
  if (deleted || change.column < 0) {
    return set_cell(table, row, kRowSentinel, change.cl, version, ordinal);
  }
  return set_cell(table, row, column, change.col_version, version, ordinal);
}

// ---- schema ---------------------------------------------------------------------------

namespace {
bool run_sql(Replica& replica, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(replica.db(), sql, nullptr, nullptr, &message);
  sqlite3_free(message);
  return rc == SQLITE_OK;
}
}  // namespace

bool Replica::make_replicated(const std::string& name) {
  if (tables_stale_ && !load_tables()) return false;
  std::string error;
  std::shared_ptr<CrrTable> table = CrrTable::load(db_, name, &error);
  if (!table) return fail(error);
  if (!exec("SAVEPOINT __crr_step")) return false;
  bool done = [&] {
    if (!exec(table->create_bookkeeping_sql())) return false;
    Statement add;
    if (add.prepare(db_, "INSERT OR IGNORE INTO main.__crr_tables (name) VALUES (?1)", false) !=
        SQLITE_OK) {
      return fail_sqlite("");
    }
    sqlite3_bind_text(add.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(add.get()) != SQLITE_DONE) return fail_sqlite("");
    if (!exec(table->drop_triggers_sql()) || !exec(table->create_triggers_sql())) return false;
    if (auto old = tables_.find(name); old != tables_.end()) old->second->finalize_statements();
    tables_[name] = table;
    return backfill_rows(*table);
  }();
  return finish_step(done);
}

bool Replica::begin_alter(const std::string& name) {
  CrrTable* table = this->table(name);
  if (table == nullptr) return fail("not a replicated table: " + name);
  if (!exec(table->drop_triggers_sql())) return false;
  std::vector<std::string> columns;
  for (const Column& column : table->value_columns()) columns.push_back(column.name);
  altering_[name] = std::move(columns);
  return true;
}

bool Replica::commit_alter(const std::string& name) {
  auto altering = altering_.find(name);
  if (altering == altering_.end()) return fail("no crsql_begin_alter for table: " + name);
  std::shared_ptr<CrrTable> old = shared_table(name);
  if (!old) return fail("not a replicated table: " + name);
  std::string error;
  std::shared_ptr<CrrTable> fresh = CrrTable::load(db_, name, &error);
  if (!fresh) return fail(error);
  if (fresh->key_list("") != old->key_list("")) {
    return fail("the primary key of a replicated table cannot change: " + name);
  }
  if (!exec("SAVEPOINT __crr_step")) return false;
  bool done = [&] {
    if (!exec(fresh->create_triggers_sql())) return false;
    old->finalize_statements();
    tables_[name] = fresh;
    for (const Column& column : fresh->value_columns()) {
      const auto& before = altering->second;
      if (std::find(before.begin(), before.end(), column.name) != before.end()) continue;
      if (!backfill_column(*fresh, column.name)) return false;
    }
    return true;
  }();
  if (done) altering_.erase(name);
  return finish_step(done);
}

bool Replica::finish_step(bool done) {
  if (done) return exec("RELEASE __crr_step");
  std::string error = error_;
  run_sql(*this, "ROLLBACK TO __crr_step");
  run_sql(*this, "RELEASE __crr_step");
  on_rollback();
  error_ = std::move(error);
  return false;
}

bool Replica::backfill_rows(CrrTable& table) {
  Statement highest;
  std::string max_sql = "SELECT coalesce(max(__key), 0) FROM main." + table.keys_table();
  if (highest.prepare(db_, max_sql, false) != SQLITE_OK) return fail_sqlite("");
  if (sqlite3_step(highest.get()) != SQLITE_ROW) return fail_sqlite("");
  int64_t first_new = sqlite3_column_int64(highest.get(), 0);
  highest.finalize();

  std::string keys = table.key_list("");
  if (!exec("INSERT INTO main." + table.keys_table() + " (__cl, " + keys + ") SELECT 1, " + keys +
            " FROM " + table.quoted() + " WHERE true ON CONFLICT DO NOTHING")) {
    return false;
  }
  int64_t added = sqlite3_changes64(db_);
  if (added == 0) return true;
  int64_t version = 0;
  if (!transaction_version(0, &version)) return false;

  std::vector<std::string> columns;
  for (const Column& column : table.value_columns()) columns.push_back(column.name);
  if (columns.empty()) columns.push_back(kRowSentinel);
  auto width = static_cast<int64_t>(columns.size());
  int64_t first_seq = next_seq(added * width);
  for (int64_t i = 0; i < width; ++i) {
    Statement fill;
    std::string sql = "INSERT INTO main." + table.clock_table() +
                      " (key, col_name, col_version, db_version, site_ord, seq) SELECT __key, ?1, "
                      "1, ?2, 0, ?3 + (row_number() OVER (ORDER BY __key) - 1) * ?4 FROM main." +
                      table.keys_table() + " WHERE __key > ?5";
    if (fill.prepare(db_, sql, false) != SQLITE_OK) return fail_sqlite("");
    sqlite3_bind_text(fill.get(), 1, columns[i].c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(fill.get(), 2, version);
    sqlite3_bind_int64(fill.get(), 3, first_seq + i);
    sqlite3_bind_int64(fill.get(), 4, width);
    sqlite3_bind_int64(fill.get(), 5, first_new);
    if (sqlite3_step(fill.get()) != SQLITE_DONE) return fail_sqlite("");
  }
  return true;
}

bool Replica::backfill_column(CrrTable& table, const std::string& column) {
  Statement count;
  if (count.prepare(db_, "SELECT count(*) FROM main." + table.keys_table() + " WHERE __cl % 2 = 1",
                    false) != SQLITE_OK) {
    return fail_sqlite("");
  }
  if (sqlite3_step(count.get()) != SQLITE_ROW) return fail_sqlite("");
  int64_t living = sqlite3_column_int64(count.get(), 0);
  if (living == 0) return true;
  int64_t version = 0;
  if (!transaction_version(0, &version)) return false;
  Statement fill;
  std::string sql = "INSERT INTO main." + table.clock_table() +
                    " (key, col_name, col_version, db_version, site_ord, seq) SELECT __key, ?1, 1, "
                    "?2, 0, ?3 + row_number() OVER (ORDER BY __key) - 1 FROM main." +
                    table.keys_table() + " WHERE __cl % 2 = 1 ON CONFLICT DO NOTHING";
  if (fill.prepare(db_, sql, false) != SQLITE_OK) return fail_sqlite("");
  sqlite3_bind_text(fill.get(), 1, column.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(fill.get(), 2, version);
  sqlite3_bind_int64(fill.get(), 3, next_seq(living));
  return sqlite3_step(fill.get()) == SQLITE_DONE || fail_sqlite("");
}

}  // namespace crr
