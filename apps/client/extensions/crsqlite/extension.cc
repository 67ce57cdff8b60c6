// Entry point of the replication extension: conflict-free replicated tables for SQLite.
//
// SQL interface:
//   crsql_as_crr(table)        makes a table replicated (idempotent)
//   crsql_site_id()            this database's 16-byte site ID
//   crsql_db_version()         the highest version in the change feed (0 when empty)
//   crsql_begin_alter(table)   before ALTER TABLE ... ADD COLUMN on a replicated table
//   crsql_commit_alter(table)  after it, in the same transaction
//   crsql_finalize()           releases cached statements (safe to call repeatedly)
//   crsql_changes              the change feed (see changes_vtab.h)
#include <new>
#include <string>
#include <vector>

#include "changes_vtab.h"
#include "replica.h"
#include "sqlite_api.h"

SQLITE_EXTENSION_INIT1

namespace crr {
namespace {

// The connection's client-data key under which its Replica lives.
constexpr const char* kClientDataKey = "kelvoran.crsqlite";

Replica& replica_of(sqlite3_context* context) {
  return *static_cast<Replica*>(sqlite3_user_data(context));
}

// Runs a function body, turning a failed allocation into SQLite's out-of-memory error.
template <typename Body>
void guarded(sqlite3_context* context, Body&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

bool table_argument(sqlite3_context* context, sqlite3_value* value, std::string* name) {
  if (sqlite3_value_type(value) != SQLITE_TEXT) {
    sqlite3_result_error(context, "expected the name of a table", -1);
    return false;
  }
  *name = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return true;
}

void site_id(sqlite3_context* context, int, sqlite3_value**) {
  const std::string& site = replica_of(context).site_id();
  sqlite3_result_blob(context, site.data(), static_cast<int>(site.size()), SQLITE_TRANSIENT);
}

void db_version(sqlite3_context* context, int, sqlite3_value**) {
  guarded(context, [&] {
    Replica& replica = replica_of(context);
    int64_t version = 0;
    if (!replica.db_version(&version)) {
      sqlite3_result_error(context, replica.error().c_str(), -1);
      return;
    }
    sqlite3_result_int64(context, version);
  });
}

// crsql_as_crr / crsql_begin_alter / crsql_commit_alter share one shape.
template <bool (Replica::*Step)(const std::string&)>
void table_step(sqlite3_context* context, int, sqlite3_value** argv) {
  guarded(context, [&] {
    std::string name;
    if (!table_argument(context, argv[0], &name)) return;
    Replica& replica = replica_of(context);
    if (!(replica.*Step)(name)) {
      sqlite3_result_error(context, replica.error().c_str(), -1);
      return;
    }
    sqlite3_result_null(context);
  });
}

void finalize(sqlite3_context* context, int, sqlite3_value**) {
  replica_of(context).finalize_statements();
  sqlite3_result_null(context);
}

std::vector<Value> values_of(sqlite3_value** argv, size_t first, size_t count) {
  std::vector<Value> out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(Value::from(argv[first + i]));
  return out;
}

// The trigger functions: (table, key...) for inserts and deletes; (table, old key...,
// new key..., changed flag per value column...) for updates.
enum class Write { kInsert, kUpdate, kDelete };

template <Write kind>
void on_write(sqlite3_context* context, int argc, sqlite3_value** argv) {
  guarded(context, [&] {
    Replica& replica = replica_of(context);
    if (replica.merging()) return;
    std::string name;
    if (argc < 1 || !table_argument(context, argv[0], &name)) return;
    CrrTable* table = replica.table(name);
    if (table == nullptr) {
      sqlite3_result_error(context, ("not a replicated table: " + name).c_str(), -1);
      return;
    }
    size_t keys = table->key_columns().size();
    // Triggers made before a column was added pass no flag for it (columns are only ever
    // appended), so an update trigger may pass fewer flags than the table has columns.
    size_t expected = 1 + keys;
    if (kind == Write::kUpdate) expected = 1 + 2 * keys;
    bool fits = kind == Write::kUpdate
                    ? static_cast<size_t>(argc) >= expected &&
                          static_cast<size_t>(argc) <= expected + table->value_columns().size()
                    : static_cast<size_t>(argc) == expected;
    if (!fits) {
      sqlite3_result_error(context, ("replication triggers out of date for " + name).c_str(), -1);
      return;
    }
    bool ok = true;
    if (kind == Write::kInsert) {
      ok = replica.record_insert(*table, values_of(argv, 1, keys));
    } else if (kind == Write::kDelete) {
      ok = replica.record_delete(*table, values_of(argv, 1, keys));
    } else {
      std::vector<bool> changed;
      for (size_t i = 1 + 2 * keys; i < static_cast<size_t>(argc); ++i) {
        changed.push_back(sqlite3_value_int(argv[i]) != 0);
      }
      ok = replica.record_update(*table, values_of(argv, 1, keys), values_of(argv, 1 + keys, keys),
                                 changed);
    }
    if (!ok) sqlite3_result_error(context, replica.error().c_str(), -1);
  });
}

int commit_hook(void* replica) {
  static_cast<Replica*>(replica)->on_commit();
  return 0;  // never veto the commit
}

void rollback_hook(void* replica) { static_cast<Replica*>(replica)->on_rollback(); }

void destroy_replica(void* pointer) {
  auto* replica = static_cast<Replica*>(pointer);
  sqlite3_commit_hook(replica->db(), nullptr, nullptr);
  sqlite3_rollback_hook(replica->db(), nullptr, nullptr);
  delete replica;
}

struct FunctionSpec {
  const char* name;
  int arguments;
  void (*body)(sqlite3_context*, int, sqlite3_value**);
};

int register_functions(sqlite3* db, Replica* replica) {
  const FunctionSpec functions[] = {
      {"crsql_site_id", 0, site_id},
      {"crsql_db_version", 0, db_version},
      {"crsql_as_crr", 1, table_step<&Replica::make_replicated>},
      {"crsql_begin_alter", 1, table_step<&Replica::begin_alter>},
      {"crsql_commit_alter", 1, table_step<&Replica::commit_alter>},
      {"crsql_finalize", 0, finalize},
      {"__crr_on_insert", -1, on_write<Write::kInsert>},
      {"__crr_on_update", -1, on_write<Write::kUpdate>},
      {"__crr_on_delete", -1, on_write<Write::kDelete>},
  };
  for (const FunctionSpec& f : functions) {
    int rc = sqlite3_create_function_v2(db, f.name, f.arguments, SQLITE_UTF8, replica, f.body,
                                        nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace
}  // namespace crr

extern "C" __attribute__((visibility("default"))) int sqlite3_crsqlite_init(
    sqlite3* db, char** error, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  if (sqlite3_libversion_number() < 3044000) {
    *error = sqlite3_mprintf("the replication extension needs SQLite 3.44 or later");
    return SQLITE_ERROR;
  }
  // Loaded twice into one connection: the first load stays in charge.
  if (sqlite3_get_clientdata(db, crr::kClientDataKey) != nullptr) return SQLITE_OK;

  auto* replica = new (std::nothrow) crr::Replica(db);
  if (replica == nullptr) return SQLITE_NOMEM;
  // From here on the connection owns the replica and frees it when it closes.
  int rc = sqlite3_set_clientdata(db, crr::kClientDataKey, replica, crr::destroy_replica);
  if (rc != SQLITE_OK) {
    delete replica;
    return rc;
  }
  sqlite3_commit_hook(db, crr::commit_hook, replica);
  sqlite3_rollback_hook(db, crr::rollback_hook, replica);
  rc = crr::register_functions(db, replica);
  if (rc == SQLITE_OK) rc = crr::register_changes_table(db, replica);
  if (rc != SQLITE_OK) {
    *error = sqlite3_mprintf("%s", sqlite3_errmsg(db));
    return rc;
  }
  bool opened = false;
  try {
    opened = replica->open();
  } catch (const std::bad_alloc&) {
    return SQLITE_NOMEM;
  }
  if (!opened) {
    *error = sqlite3_mprintf("%s", replica->error().c_str());
    return SQLITE_ERROR;
  }
  // Connect the feed table now, so that it is disconnected (and the cached statements
  // released) first thing when the connection closes.
  rc = sqlite3_exec(db, "SELECT 1 FROM crsql_changes WHERE 0", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    *error = sqlite3_mprintf("%s", sqlite3_errmsg(db));
    return rc;
  }
  return SQLITE_OK;
}
