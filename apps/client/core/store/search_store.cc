/*
 * Keeps the full-text message index in the message_fts table. index replaces one message's entry,
 * prune removes entries whose message_id is no longer an id in messages, and search runs an FTS5
 * MATCH query with the best-ranked hits first. Each method runs its SQL through the shared execute
 * and select_rows helpers on the store's database reference. index wraps its two statements in one
 * transaction.
 */
#include "store/search_store.h"

#include "db/query.h"
#include "db/transaction.h"

namespace kelvoran {

Status SearchStore::index(const IndexedMessage& m) {
  // The delete comes first so that indexing the same message_id twice leaves one entry, not two.
  // Both statements run inside one transaction, as the header promises.
  return in_transaction(db_, [&]() -> Status {
    if (Status s = execute(db_, "fts delete failed",
                           "DELETE FROM message_fts WHERE message_id = ?1", {m.message_id});
        !s) {
      return s;
    }
    return execute(db_, "fts index failed",
                   "INSERT INTO message_fts (message_id, plaintext_body, sender_name, timestamp) "
                   "VALUES (?1, ?2, ?3, ?4)",
                   {m.message_id, m.plaintext_body, m.sender_name, m.timestamp});
  });
}

Result<int64_t> SearchStore::prune() {
  if (Status s =
          execute(db_, "prune search index failed",
                  "DELETE FROM message_fts WHERE message_id NOT IN (SELECT id FROM messages)");
      !s) {
    return std::move(s).take_error();
  }
  // changes() is read straight after the DELETE, so it counts the rows that statement removed;
  // with three orphaned entries, for example, the answer is 3.
  return db_.changes();
}

Result<std::vector<SearchHit>> SearchStore::search(const std::string& query, int64_t limit) {
  // The snippet is taken from FTS column 1, the body, and holds up to 32 tokens, with '...' where
  // text is cut. ORDER BY rank lists the best matches first. A malformed query fails at the first
  // step and reports under "search query failed".
  return select_rows(
      db_,
      "SELECT message_id, snippet(message_fts, 1, '<mark>', '</mark>', '...', 32), sender_name, "
      "timestamp FROM message_fts WHERE message_fts MATCH ?1 ORDER BY rank LIMIT ?2",
      {query, limit},
      [](RowReader& row) {
        return SearchHit{row.text(0), row.text(1), row.text(2), row.integer(3)};
      },
      {.prepare = "prepare search failed",
       .first_step = "search query failed",
       .later_step = "search query failed"});
}

}  // namespace kelvoran
