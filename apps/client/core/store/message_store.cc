#include "store/message_store.h"

#include "db/transaction.h"

namespace kelvoran {
namespace {

constexpr const char* kMessageSelection =
    "SELECT id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp, encrypted, "
    "message_type, reply_to, edited, edited_at, delivered, expires_at FROM messages";

constexpr const char* kConversation =
    "(sender_peer_id = ?1 AND recipient_peer_id = ?2) OR (sender_peer_id = ?2 AND "
    "recipient_peer_id = ?1)";

ChatMessage read_message(RowReader& row) {
  ChatMessage m;
  m.id = row.text(0);
  m.sender_peer_id = row.text(1);
  m.sender_name = row.text(2);
  m.recipient_peer_id = row.text(3);
  m.body = row.text(4);
  m.timestamp = row.integer(5);
  m.encrypted = row.boolean(6);
  m.message_type = row.text(7);
  m.reply_to = row.text(8);
  m.edited = row.boolean(9);
  m.edited_at = row.integer(10);
  m.delivery_status = row.int32(11);
  m.expires_at = row.integer(12);
  return m;
}

}  // namespace

Result<std::vector<ChatMessage>> MessageStore::select(const std::string& tail,
                                                      const SqlValues& values) {
  return select_rows(db_, std::string(kMessageSelection) + tail, values, read_message);
}

Result<bool> MessageStore::add(const ChatMessage& m) {
  Status inserted = execute(
      db_, "insert failed",
      "INSERT OR IGNORE INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, "
      "timestamp, encrypted, message_type, reply_to, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "?7, ?8, ?9, ?10)",
      {m.id, m.sender_peer_id, m.sender_name, m.recipient_peer_id, m.body, m.timestamp,
       int64_t{m.encrypted ? 1 : 0}, m.message_type, m.reply_to, m.expires_at});
  if (!inserted) return std::move(inserted).take_error();
  return db_.changes() > 0;
}

Result<std::vector<ChatMessage>> MessageStore::all() { return select(" ORDER BY id", {}); }

Result<std::vector<ChatMessage>> MessageStore::since(const std::string& last_id) {
  return select(" WHERE id > ?1 ORDER BY id", {last_id});
}

Result<std::vector<ChatMessage>> MessageStore::conversation(const std::string& peer_a,
                                                            const std::string& peer_b) {
  return select(std::string(" WHERE ") + kConversation + " ORDER BY id", {peer_a, peer_b});
}

Result<std::vector<std::string>> MessageStore::conversation_ids(const std::string& peer_a,
                                                                const std::string& peer_b) {
  return select_texts(
      db_, std::string("SELECT id FROM messages WHERE ") + kConversation + " ORDER BY id",
      {peer_a, peer_b});
}

Result<std::vector<ChatMessage>> MessageStore::missing(const std::string& peer_a,
                                                       const std::string& peer_b,
                                                       const std::vector<std::string>& known) {
  if (known.empty()) return conversation(peer_a, peer_b);
  std::string placeholders;
  SqlValues values = {peer_a, peer_b};
  for (size_t i = 0; i < known.size(); ++i) {
    if (i > 0) placeholders += ", ";
    placeholders += "?" + std::to_string(i + 3);
    values.emplace_back(known[i]);
  }
  return select(std::string(" WHERE (") + kConversation + ") AND id NOT IN (" + placeholders +
                    ") ORDER BY id",
                values);
}

Status MessageStore::edit(const std::string& id, const std::string& new_body, bool encrypted,
                          int64_t edited_at) {
  return execute(db_, "edit message failed",
                 "UPDATE messages SET body = ?2, encrypted = ?3, edited = 1, edited_at = ?4 "
                 "WHERE id = ?1",
                 {id, new_body, int64_t{encrypted ? 1 : 0}, edited_at});
}

Status MessageStore::mark_delivered(const std::string& id, int64_t status) {
  return execute(db_, "mark delivered failed",
                 "UPDATE messages SET delivered = MAX(delivered, ?2) WHERE id = ?1", {id, status});
}

Status MessageStore::mark_delivered(const std::vector<std::string>& ids, int64_t status) {
  auto stmt = db_.prepare("UPDATE messages SET delivered = MAX(delivered, ?2) WHERE id = ?1");
  if (!stmt) return fail("prepare failed: " + stmt.error());
  return in_transaction(db_, [&]() -> Status {
    for (const std::string& id : ids) {
      stmt->reset();
      Status s = bind_values(*stmt, {id, status});
      if (s) s = stmt->run();
      if (!s) return fail("mark delivered batch failed: " + s.error());
    }
    return ok_status();
  });
}

Result<std::vector<std::string>> MessageStore::peer_ids_with_messages() {
  return select_texts(db_,
                      "SELECT DISTINCT sender_peer_id FROM messages WHERE sender_peer_id != '' "
                      "UNION SELECT DISTINCT recipient_peer_id FROM messages WHERE "
                      "recipient_peer_id != '' AND recipient_peer_id NOT LIKE 'group-%'");
}

Status MessageStore::remove(const std::string& id, int64_t now) {
  return in_transaction(db_, [&]() -> Status {
    if (Status s = execute(
            db_, "blocklist insert failed",
            "INSERT OR IGNORE INTO deleted_messages (id, deleted_at) VALUES (?1, ?2)", {id, now});
        !s) {
      return s;
    }
    return execute(db_, "delete message failed", "DELETE FROM messages WHERE id = ?1", {id});
  });
}

Status MessageStore::remove_conversation(const std::string& peer_a, const std::string& peer_b,
                                         int64_t now) {
  return in_transaction(db_, [&]() -> Status {
    if (Status s = execute(db_, "blocklist insert failed",
                           std::string("INSERT OR IGNORE INTO deleted_messages (id, deleted_at) "
                                       "SELECT id, ?3 FROM messages WHERE ") +
                               kConversation,
                           {peer_a, peer_b, now});
        !s) {
      return s;
    }
    return execute(db_, "delete peer messages failed",
                   std::string("DELETE FROM messages WHERE ") + kConversation, {peer_a, peer_b});
  });
}

Status MessageStore::clear(int64_t now) {
  return in_transaction(db_, [&]() -> Status {
    if (Status s = execute(db_, "blocklist insert failed",
                           "INSERT OR IGNORE INTO deleted_messages (id, deleted_at) SELECT id, ?1 "
                           "FROM messages",
                           {now});
        !s) {
      return s;
    }
    return execute(db_, "clear messages failed", "DELETE FROM messages");
  });
}

Result<std::vector<std::string>> MessageStore::deleted_ids() {
  return select_texts(db_, "SELECT id FROM deleted_messages");
}

Status MessageStore::clear_deleted_ids() {
  return execute(db_, "clear deleted_messages failed", "DELETE FROM deleted_messages");
}

Result<int64_t> MessageStore::prune_deleted_ids(int64_t max_keep, int64_t now) {
  constexpr int64_t kThirtyDays = 2'592'000;
  int64_t removed = 0;
  Status pruned = in_transaction(db_, [&]() -> Status {
    if (Status s = execute(db_, "prune old deleted IDs failed",
                           "DELETE FROM deleted_messages WHERE deleted_at > 0 AND deleted_at < ?1",
                           {now - kThirtyDays});
        !s) {
      return s;
    }
    removed = db_.changes();
    auto count = db_.query_int("SELECT COUNT(*) FROM deleted_messages");
    if (!count) return fail("count deleted IDs failed: " + count.error());
    if (*count <= max_keep) return ok_status();
    if (Status s = execute(db_, "prune excess deleted IDs failed",
                           "DELETE FROM deleted_messages WHERE id IN (SELECT id FROM "
                           "deleted_messages ORDER BY deleted_at ASC LIMIT ?1)",
                           {*count - max_keep});
        !s) {
      return s;
    }
    removed += db_.changes();
    return ok_status();
  });
  if (!pruned) return std::move(pruned).take_error();
  return removed;
}

}  // namespace kelvoran
