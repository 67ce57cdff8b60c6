/*
 * Stores chat messages in SQLite and answers every message query by stepping rows straight into a
 * caller's visitor. select and page_before build each query from one shared column list plus a
 * WHERE tail with numbered parameters. read_message turns each stepped row into a view that lives
 * only during the visit. Each deletion first lists the IDs in deleted_messages and then removes
 * their search entries and reactions, all inside one transaction. That list is later read, cleared
 * or pruned separately.
 */
#include "store/message_store.h"

#include "db/transaction.h"

namespace kelvoran {
namespace {

// The column order here fixes the indices read_message uses, so adding or moving a column means
// changing both.
constexpr const char* kMessageSelection =
    "SELECT id, sender_peer_id, sender_name, recipient_peer_id, body, timestamp, encrypted, "
    "message_type, reply_to, edited, edited_at, delivered, expires_at FROM messages";

// This uses ?1 and ?2 in both directions, so every caller binds the two peers as its first two
// parameters. The OR needs surrounding parentheses whenever another condition is ANDed after it.
constexpr const char* kConversation =
    "(sender_peer_id = ?1 AND recipient_peer_id = ?2) OR (sender_peer_id = ?2 AND "
    "recipient_peer_id = ?1)";

MessageRowView read_message(RowReader& row) {
  MessageRowView m;
  // text_view points into the statement's current row, so these views stay valid only until the
  // next step.
  m.id = row.text_view(0);
  m.sender_peer_id = row.text_view(1);
  m.sender_name = row.text_view(2);
  m.recipient_peer_id = row.text_view(3);
  m.body = row.text_view(4);
  m.timestamp = row.integer(5);
  m.encrypted = row.boolean(6);
  m.message_type = row.text_view(7);
  m.reply_to = row.text_view(8);
  m.edited = row.boolean(9);
  m.edited_at = row.integer(10);
  // The delivered column is what fills delivery_status.
  m.delivery_status = row.int32(11);
  m.expires_at = row.integer(12);
  return m;
}

// IDs as one JSON array text, bound to one parameter and read with json_each: SQLite caps
// the number of parameters of a statement, and a list may hold any number of IDs.
std::string id_list(const std::vector<std::string>& ids) {
  // Produces compact output (indent -1) with non-ASCII left unescaped, and replaces invalid UTF-8
  // instead of throwing, so any ID list yields a JSON array. An empty list gives "[]", which
  // json_each reads as no rows.
  return json(ids).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Drops the search entries and reactions of the messages whose IDs `ids` lists (an SQL
// list: a parameter or a subquery, run before the rows go), which would otherwise keep
// their plaintext after the rows are gone.
Status remove_plaintext(Database& db, const std::string& ids, const SqlValues& values) {
  // `ids` is pasted into the SQL text, so it must be a parameter reference or a subquery whose
  // parameters `values` binds. With "?1" it reads IN (?1).
  if (Status s = execute(db, "delete search entries failed",
                         "DELETE FROM message_fts WHERE message_id IN (" + ids + ")", values);
      !s) {
    return s;
  }
  return execute(db, "delete reactions failed",
                 "DELETE FROM message_reactions WHERE message_id IN (" + ids + ")", values);
}

}  // namespace

Status MessageStore::select(const std::string& tail, const SqlValues& values,
                            const MessageVisitor& visit) {
  // `tail` is appended right after FROM messages, so it must begin with a space.
  return for_each_row(db_, std::string(kMessageSelection) + tail, values,
                      [&](RowReader& row) { visit(read_message(row)); });
}

Result<bool> MessageStore::add(const ChatMessage& m) {
  // With INSERT OR IGNORE, a message whose ID is already stored stays as it was, edits and
  // delivery state included, and no error results.
  Status inserted = execute(
      db_, "insert failed",
      "INSERT OR IGNORE INTO messages (id, sender_peer_id, sender_name, recipient_peer_id, body, "
      "timestamp, encrypted, message_type, reply_to, expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
      "?7, ?8, ?9, ?10)",
      {m.id, m.sender_peer_id, m.sender_name, m.recipient_peer_id, m.body, m.timestamp,
       int64_t{m.encrypted ? 1 : 0}, m.message_type, m.reply_to, m.expires_at});
  if (!inserted) return std::move(inserted).take_error();
  // The change count of the insert is 1 for a new message and 0 for an ignored duplicate, which
  // gives the true or false answer.
  return db_.changes() > 0;
}

Status MessageStore::all(const MessageVisitor& visit) { return select(" ORDER BY id", {}, visit); }

Status MessageStore::newest(int64_t limit, const MessageVisitor& visit) {
  return page_before("", {}, "", limit, visit);
}

// The newest rows first under LIMIT, then put back in ascending order.
Status MessageStore::page_before(std::string where, SqlValues values, const std::string& before_id,
                                 int64_t limit, const MessageVisitor& visit) {
  // `values` is a copy, so parameters appended here never reach the caller's vector. Numbering
  // continues after the caller's own: a conversation's {a, b} gets before_id as ?3 and the limit
  // as ?4. An empty before_id adds no bound, so the limit would be ?3.
  if (!before_id.empty()) {
    values.emplace_back(before_id);
    where += (where.empty() ? " WHERE " : " AND ") + std::string("id < ?") +
             std::to_string(values.size());
  }
  values.emplace_back(limit);
  // The inner query takes the newest rows below the bound, and the outer ORDER BY id hands them to
  // visit oldest first. For example, with IDs a to j, limit 3 and before_id h, the inner query
  // picks g, f and e, and visit sees e, f, g.
  std::string sql = "SELECT * FROM (" + std::string(kMessageSelection) + where +
                    " ORDER BY id DESC LIMIT ?" + std::to_string(values.size()) + ") ORDER BY id";
  return for_each_row(db_, sql, values, [&](RowReader& row) { visit(read_message(row)); });
}

Status MessageStore::conversation_before(const std::string& peer_a, const std::string& peer_b,
                                         const std::string& before_id, int64_t limit,
                                         const MessageVisitor& visit) {
  // The parentheses keep kConversation's OR together once page_before appends "AND id < ?3".
  return page_before(std::string(" WHERE (") + kConversation + ")", {peer_a, peer_b}, before_id,
                     limit, visit);
}

Status MessageStore::group_before(const std::string& group_id, const std::string& before_id,
                                  int64_t limit, const MessageVisitor& visit) {
  // A group's messages are those addressed to its ID, so one parameter is enough and before_id
  // becomes ?2, the limit ?3.
  return page_before(" WHERE recipient_peer_id = ?1", {group_id}, before_id, limit, visit);
}

Status MessageStore::window_around(const std::string& id, int64_t before, int64_t after,
                                   const MessageVisitor& visit) {
  struct Target {
    std::string sender;
    std::string recipient;
    bool group = false;
  };
  // A single query finds both peers of the message and whether its recipient is a stored group's
  // ID; EXISTS yields 0 or 1.
  auto found = select_rows(
      db_,
      "SELECT sender_peer_id, recipient_peer_id, EXISTS (SELECT 1 FROM groups WHERE groups.id = "
      "messages.recipient_peer_id) FROM messages WHERE id = ?1",
      {id}, [](RowReader& row) {
        return Target{row.text(0), row.text(1), row.boolean(2)};
      });
  if (!found) return std::move(found).take_error();
  // An unknown ID visits nothing and is not an error.
  if (found->empty()) return ok_status();
  const Target& target = found->front();
  std::string where = target.group ? std::string(" WHERE recipient_peer_id = ?1")
                                   : std::string(" WHERE (") + kConversation + ")";
  // Group messages are matched by recipient only. Direct messages are matched by both peers, in
  // either direction.
  SqlValues values =
      target.group ? SqlValues{target.recipient} : SqlValues{target.sender, target.recipient};
  if (before > 0) {
    // page_before gets its own copy of values and uses `id` as an exclusive upper bound, so the
    // older rows are visited first, in ascending order. values stays unchanged for the query
    // below.
    if (Status s = page_before(where, values, id, before, visit); !s) return s;
  }
  SqlValues from = values;
  from.emplace_back(id);
  // The limit is after + 1 because the >= bound includes the message itself. For a direct message
  // `from` is {sender, recipient, id, after+1}, giving " AND id >= ?3 ORDER BY id LIMIT ?4". For a
  // group it is {group, id, after+1}, using ?2 and ?3.
  from.emplace_back(after + 1);
  const std::string at = std::to_string(from.size() - 1);
  const std::string limit = std::to_string(from.size());
  return select(where + " AND id >= ?" + at + " ORDER BY id LIMIT ?" + limit, from, visit);
}

Status MessageStore::since(const std::string& last_id, const MessageVisitor& visit) {
  // The bound is strictly after last_id, so the message the caller already holds is not sent
  // again.
  return select(" WHERE id > ?1 ORDER BY id", {last_id}, visit);
}

Status MessageStore::conversation(const std::string& peer_a, const std::string& peer_b,
                                  const MessageVisitor& visit) {
  // No parentheses are needed here because only ORDER BY follows the OR.
  return select(std::string(" WHERE ") + kConversation + " ORDER BY id", {peer_a, peer_b}, visit);
}

Result<std::vector<std::string>> MessageStore::conversation_ids(const std::string& peer_a,
                                                                const std::string& peer_b) {
  return select_texts(
      db_, std::string("SELECT id FROM messages WHERE ") + kConversation + " ORDER BY id",
      {peer_a, peer_b});
}

Status MessageStore::by_ids(const std::vector<std::string>& ids, const MessageVisitor& visit) {
  // The whole list is one bound parameter. IN ignores repeats, and IDs not stored match nothing.
  return select(" WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY id", {id_list(ids)},
                visit);
}

Status MessageStore::missing(const std::string& peer_a, const std::string& peer_b,
                             const std::vector<std::string>& known, const MessageVisitor& visit) {
  // An empty known list would exclude nothing, so the plain conversation query returns the same
  // rows without building the JSON text.
  if (known.empty()) return conversation(peer_a, peer_b, visit);
  // known is bound as ?3, after the two peers that kConversation uses.
  return select(std::string(" WHERE (") + kConversation +
                    ") AND id NOT IN (SELECT value FROM json_each(?3)) ORDER BY id",
                {peer_a, peer_b, id_list(known)}, visit);
}

Status MessageStore::edit(const std::string& id, const std::string& new_body, bool encrypted,
                          int64_t edited_at) {
  // edited is always set to 1 here, while edited_at and the encrypted flag come from the caller.
  return execute(db_, "edit message failed",
                 "UPDATE messages SET body = ?2, encrypted = ?3, edited = 1, edited_at = ?4 "
                 "WHERE id = ?1",
                 {id, new_body, int64_t{encrypted ? 1 : 0}, edited_at});
}

Status MessageStore::mark_delivered(const std::string& id, int64_t status) {
  // MAX keeps the status from moving backwards. With delivered at 2, a later mark of 1 leaves it
  // at 2, while a mark of 3 raises it to 3.
  return execute(db_, "mark delivered failed",
                 "UPDATE messages SET delivered = MAX(delivered, ?2) WHERE id = ?1", {id, status});
}

Status MessageStore::mark_delivered(const std::vector<std::string>& ids, int64_t status) {
  // The statement is prepared once, before the transaction, and reused for every ID. A preparation
  // failure returns before any transaction begins.
  auto stmt = db_.prepare("UPDATE messages SET delivered = MAX(delivered, ?2) WHERE id = ?1");
  if (!stmt) return fail("prepare failed: " + stmt.error());
  return in_transaction(db_, [&]() -> Status {
    for (const std::string& id : ids) {
      // The reset lets the statement run for the previous ID be bound and run again.
      stmt->reset();
      Status s = bind_values(*stmt, {id, status});
      if (s) s = stmt->run();
      // The first failing ID ends the batch with its error, returned from the transaction body. An
      // empty ids list runs an empty transaction.
      if (!s) return fail("mark delivered batch failed: " + s.error());
    }
    return ok_status();
  });
}

Result<std::vector<std::string>> MessageStore::peer_ids_with_messages() {
  // UNION merges the distinct senders and recipients into one set of IDs. Empty IDs are left out,
  // and so are recipients beginning with "group-".
  return select_texts(db_,
                      "SELECT DISTINCT sender_peer_id FROM messages WHERE sender_peer_id != '' "
                      "UNION SELECT DISTINCT recipient_peer_id FROM messages WHERE "
                      "recipient_peer_id != '' AND recipient_peer_id NOT LIKE 'group-%'");
}

Status MessageStore::remove(const std::string& id, int64_t now) {
  return in_transaction(db_, [&]() -> Status {
    // The ID is recorded in deleted_messages before anything is removed. OR IGNORE keeps the first
    // deletion time if the ID is already listed.
    if (Status s = execute(
            db_, "blocklist insert failed",
            "INSERT OR IGNORE INTO deleted_messages (id, deleted_at) VALUES (?1, ?2)", {id, now});
        !s) {
      return s;
    }
    // Search entries and reactions go before the message row, with "?1" bound to the same id.
    if (Status s = remove_plaintext(db_, "?1", {id}); !s) return s;
    return execute(db_, "delete message failed", "DELETE FROM messages WHERE id = ?1", {id});
  });
}

Status MessageStore::remove_conversation(const std::string& peer_a, const std::string& peer_b,
                                         int64_t now) {
  return in_transaction(db_, [&]() -> Status {
    // now is ?3 because kConversation already takes ?1 and ?2.
    if (Status s = execute(db_, "blocklist insert failed",
                           std::string("INSERT OR IGNORE INTO deleted_messages (id, deleted_at) "
                                       "SELECT id, ?3 FROM messages WHERE ") +
                               kConversation,
                           {peer_a, peer_b, now});
        !s) {
      return s;
    }
    // The subquery reads from messages, so this must run before the DELETE below. Once the rows
    // are gone it would match nothing, and their search entries and reactions would stay.
    if (Status s = remove_plaintext(
            db_, std::string("SELECT id FROM messages WHERE ") + kConversation, {peer_a, peer_b});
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
    // Every message goes, so every search entry and reaction goes with them.
    if (Status s = execute(db_, "delete search entries failed", "DELETE FROM message_fts"); !s) {
      return s;
    }
    if (Status s = execute(db_, "delete reactions failed", "DELETE FROM message_reactions"); !s) {
      return s;
    }
    // The message rows go last, after their IDs are already listed in deleted_messages.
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
  // This is 30 × 86,400 seconds.
  constexpr int64_t kThirtyDays = 2'592'000;
  int64_t removed = 0;
  Status pruned = in_transaction(db_, [&]() -> Status {
    // Rows with deleted_at 0 are never removed by age here; only the count bound below can drop
    // them.
    if (Status s = execute(db_, "prune old deleted IDs failed",
                           "DELETE FROM deleted_messages WHERE deleted_at > 0 AND deleted_at < ?1",
                           {now - kThirtyDays});
        !s) {
      return s;
    }
    // removed is captured by reference, so the count outlives the transaction body.
    removed = db_.changes();
    auto count = db_.query_int("SELECT COUNT(*) FROM deleted_messages");
    if (!count) return fail("count deleted IDs failed: " + count.error());
    // At or under the bound, nothing more is removed.
    if (*count <= max_keep) return ok_status();
    // Rows are removed oldest deleted_at first, so rows with 0 go before dated ones. With 120 rows
    // left and max_keep 100, the 20 oldest are deleted.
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
  // When the transaction fails, the count is discarded and the error returned.
  if (!pruned) return std::move(pruned).take_error();
  return removed;
}

}  // namespace kelvoran
