#include "db/migrations.h"

#include "base/core_log.h"
#include "db/transaction.h"

namespace kelvoran {
namespace {

constexpr const char* kCrrEnabledQuery =
    "SELECT enabled FROM _crr_meta WHERE table_name = 'messages'";

// A missing _crr_meta table, a missing row or any error all mean "not replicated".
bool messages_replicated(Database& db) {
  auto enabled = db.query_bool(kCrrEnabledQuery);
  return enabled.ok() && *enabled;
}

Status set_user_version(Database& db, const std::string& prefix, int version) {
  if (Status set = db.exec("PRAGMA user_version = " + std::to_string(version) + ";"); !set) {
    return fail(prefix + " failed to set user_version: " + set.error());
  }
  return ok_status();
}

Status apply(Database& db, const Migration& migration) {
  std::string prefix = "migration v" + std::to_string(migration.version);
  auto transaction = Transaction::begin(db);
  if (!transaction) return fail(prefix + " failed to begin transaction: " + transaction.error());
  for (const char* statement : migration.statements) {
    if (Status done = db.exec(statement); !done) return fail(prefix + " failed: " + done.error());
  }
  if (migration.step != nullptr) {
    if (Status done = migration.step(db, prefix); !done) return done;
  }
  if (Status s = set_user_version(db, prefix, migration.version); !s) return s;
  if (Status committed = transaction->commit(); !committed) {
    return fail(prefix + " failed to commit: " + committed.error());
  }
  return ok_status();
}

// Adds `delivered`; on a replicated file the extension's bookkeeping is told around it.
Status add_delivered_column(Database& db, const std::string& prefix) {
  bool replicated = messages_replicated(db);
  if (replicated) {
    if (Status s = db.exec("SELECT crsql_begin_alter('messages');"); !s) {
      return fail(prefix + " crsql_begin_alter failed: " + s.error());
    }
  }
  if (Status s = db.exec("ALTER TABLE messages ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0;"
                         "UPDATE messages SET delivered = 1;");
      !s) {
    return fail(prefix + " failed: " + s.error());
  }
  if (replicated) {
    if (Status s = db.exec("SELECT crsql_commit_alter('messages');"); !s) {
      return fail(prefix + " crsql_commit_alter failed: " + s.error());
    }
  }
  return ok_status();
}

}  // namespace

const std::vector<Migration>& migrations() {
  static const std::vector<Migration> list = {
      {1,
       "create_messages_table",
       {"CREATE TABLE IF NOT EXISTS messages (id TEXT NOT NULL PRIMARY KEY, sender_peer_id TEXT "
        "NOT "
        "NULL DEFAULT '', sender_name TEXT NOT NULL DEFAULT '', recipient_peer_id TEXT NOT NULL "
        "DEFAULT '', body TEXT NOT NULL DEFAULT '', timestamp INTEGER NOT NULL DEFAULT 0);",
        "CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages (sender_peer_id, "
        "recipient_peer_id);"}},
      {3,
       "add_encrypted_column",
       {"ALTER TABLE messages ADD COLUMN encrypted INTEGER NOT NULL DEFAULT 0;"}},
      {4,
       "create_known_keys_table",
       {"CREATE TABLE IF NOT EXISTS known_keys (peer_id TEXT PRIMARY KEY, x25519_public TEXT NOT "
        "NULL, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL);"}},
      {5,
       "add_message_type_column",
       {"ALTER TABLE messages ADD COLUMN message_type TEXT NOT NULL DEFAULT 'text';"}},
      {7,
       "recreate_messages_for_crr",
       {"CREATE TABLE IF NOT EXISTS messages_new (id TEXT NOT NULL PRIMARY KEY, sender_peer_id "
        "TEXT NOT NULL DEFAULT '', sender_name TEXT NOT NULL DEFAULT '', recipient_peer_id TEXT "
        "NOT "
        "NULL DEFAULT '', body TEXT NOT NULL DEFAULT '', timestamp INTEGER NOT NULL DEFAULT 0, "
        "encrypted INTEGER NOT NULL DEFAULT 0, message_type TEXT NOT NULL DEFAULT 'text');",
        "INSERT OR IGNORE INTO messages_new SELECT * FROM messages;", "DROP TABLE messages;",
        "ALTER TABLE messages_new RENAME TO messages;",
        "CREATE INDEX IF NOT EXISTS idx_messages_conversation ON messages (sender_peer_id, "
        "recipient_peer_id);"}},
      {8,
       "add_reply_to_column",
       {"ALTER TABLE messages ADD COLUMN reply_to TEXT NOT NULL DEFAULT '';"}},
      {9,
       "create_deleted_messages_table",
       {"CREATE TABLE IF NOT EXISTS deleted_messages (id TEXT NOT NULL PRIMARY KEY);"}},
      {10,
       "create_groups_tables",
       {"CREATE TABLE IF NOT EXISTS groups (id TEXT NOT NULL PRIMARY KEY, name TEXT NOT NULL "
        "DEFAULT '', created_at INTEGER NOT NULL DEFAULT 0);",
        "CREATE TABLE IF NOT EXISTS group_members (group_id TEXT NOT NULL DEFAULT '', peer_id TEXT "
        "NOT NULL DEFAULT '', PRIMARY KEY (group_id, peer_id));"}},
      {11,
       "create_group_keys_table",
       {"CREATE TABLE IF NOT EXISTS group_keys (group_id TEXT NOT NULL PRIMARY KEY, symmetric_key "
        "TEXT NOT NULL DEFAULT '');"}},
      {12,
       "create_reactions_and_edited_columns",
       {"CREATE TABLE IF NOT EXISTS message_reactions (message_id TEXT NOT NULL DEFAULT '', "
        "peer_id "
        "TEXT NOT NULL DEFAULT '', emoji TEXT NOT NULL DEFAULT '', PRIMARY KEY (message_id, "
        "peer_id, emoji));",
        "ALTER TABLE messages ADD COLUMN edited INTEGER NOT NULL DEFAULT 0;",
        "ALTER TABLE messages ADD COLUMN edited_at INTEGER NOT NULL DEFAULT 0;"}},
      {13,
       "create_contacts_table",
       {"CREATE TABLE IF NOT EXISTS contacts (peer_id TEXT NOT NULL PRIMARY KEY, display_name TEXT "
        "NOT NULL DEFAULT '', added_at INTEGER NOT NULL DEFAULT 0);"}},
      {14,
       "create_cr_sync_state_table",
       {"CREATE TABLE IF NOT EXISTS cr_sync_state (peer_id TEXT NOT NULL PRIMARY KEY, site_id TEXT "
        "NOT NULL DEFAULT '', last_seen_version INTEGER NOT NULL DEFAULT 0);"}},
      {15,
       "add_contact_status_direction",
       {"ALTER TABLE contacts ADD COLUMN status TEXT NOT NULL DEFAULT 'accepted';",
        "ALTER TABLE contacts ADD COLUMN direction TEXT NOT NULL DEFAULT 'outgoing';"}},
      {16,
       "add_deleted_at_column",
       {"ALTER TABLE deleted_messages ADD COLUMN deleted_at INTEGER NOT NULL DEFAULT 0;",
        "UPDATE deleted_messages SET deleted_at = strftime('%s', 'now') WHERE deleted_at = 0;"}},
      {17, "add_delivered_column", {}, add_delivered_column},
      {18,
       "add_group_creator_column",
       {"ALTER TABLE groups ADD COLUMN creator_peer_id TEXT NOT NULL DEFAULT '';"}},
      {19,
       "add_known_keys_display_name",
       {"ALTER TABLE known_keys ADD COLUMN display_name TEXT NOT NULL DEFAULT '';"}},
      {20,
       "add_expires_at_column",
       {"ALTER TABLE messages ADD COLUMN expires_at INTEGER NOT NULL DEFAULT 0;"}},
      {21,
       "create_fts5_table",
       {"CREATE VIRTUAL TABLE IF NOT EXISTS message_fts USING fts5(message_id UNINDEXED, "
        "plaintext_body, sender_name, timestamp UNINDEXED);"}},
      {22,
       "create_crash_reports_and_settings",
       {"CREATE TABLE IF NOT EXISTS crash_reports (id TEXT NOT NULL PRIMARY KEY, timestamp INTEGER "
        "NOT NULL DEFAULT 0, error TEXT NOT NULL DEFAULT '', stack TEXT NOT NULL DEFAULT '', "
        "app_version TEXT NOT NULL DEFAULT '', os TEXT NOT NULL DEFAULT '', source TEXT NOT NULL "
        "DEFAULT '');",
        "CREATE TABLE IF NOT EXISTS app_settings (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT "
        "NULL DEFAULT '');"}},
      {23,
       "add_encrypted_contact_storage",
       {"ALTER TABLE contacts ADD COLUMN encrypted_data BLOB NOT NULL DEFAULT '';",
        "ALTER TABLE contacts ADD COLUMN is_encrypted INTEGER NOT NULL DEFAULT 0;"}},
  };
  return list;
}

Result<int32_t> get_version(Database& db) {
  auto version = db.query_int("PRAGMA user_version");
  if (!version) return fail("failed to read user_version: " + version.error());
  return static_cast<int32_t>(*version);
}

Status run_migrations(Database& db, int up_to) {
  auto start = get_version(db);
  if (!start) return std::move(start).take_error();

  for (const Migration& migration : migrations()) {
    if (migration.version <= *start || migration.version > up_to) continue;
    core_log("[db] applying migration v" + std::to_string(migration.version) + ": " +
             migration.name);
    if (Status applied = apply(db, migration); !applied) return applied;
  }

  auto end = get_version(db);
  if (!end) return std::move(end).take_error();
  if (*end == *start) {
    core_log("[db] schema up to date at v" + std::to_string(kSchemaVersion));
    return ok_status();
  }
  int applied = 0;
  for (const Migration& migration : migrations()) {
    if (migration.version > *start && migration.version <= *end) ++applied;
  }
  core_log("[db] migrations complete: v" + std::to_string(*start) + " -> v" + std::to_string(*end) +
           " (" + std::to_string(applied) + " applied)");
  return ok_status();
}

Status run_crr(Database& db) {
  if (Status s = db.exec(
          "CREATE TABLE IF NOT EXISTS _crr_meta (table_name TEXT PRIMARY KEY, enabled INTEGER NOT "
          "NULL DEFAULT 0);");
      !s) {
    return fail("crr meta table creation failed: " + s.error());
  }
  if (messages_replicated(db)) return ok_status();
  if (Status s = db.exec("SELECT crsql_as_crr('messages');"); !s) {
    return fail("crsql_as_crr('messages') failed: " + s.error());
  }
  if (Status s =
          db.exec("INSERT OR REPLACE INTO _crr_meta (table_name, enabled) VALUES ('messages', 1)");
      !s) {
    return fail("crr meta update failed: " + s.error());
  }
  return ok_status();
}

}  // namespace kelvoran
