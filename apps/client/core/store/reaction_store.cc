/*
 * Stores emoji reactions as rows of message, peer and emoji, with add, remove and a full listing
 * in no set order.
 */
#include "store/reaction_store.h"

#include "db/query.h"

namespace kelvoran {

Status ReactionStore::add(const Reaction& r) {
  // OR IGNORE makes adding the same reaction again a no-op instead of a failure.
  return execute(db_, "add reaction failed",
                 "INSERT OR IGNORE INTO message_reactions (message_id, peer_id, emoji) VALUES "
                 "(?1, ?2, ?3)",
                 {r.message_id, r.peer_id, r.emoji});
}

Status ReactionStore::remove(const Reaction& r) {
  // Only the exact triple is removed; the same peer's other emojis on that message stay.
  return execute(db_, "remove reaction failed",
                 "DELETE FROM message_reactions WHERE message_id = ?1 AND peer_id = ?2 AND "
                 "emoji = ?3",
                 {r.message_id, r.peer_id, r.emoji});
}

Result<std::vector<Reaction>> ReactionStore::all() {
  return select_rows(db_, "SELECT message_id, peer_id, emoji FROM message_reactions", {},
                     [](RowReader& row) {
                       return Reaction{row.text(0), row.text(1), row.text(2)};
                     });
}

}  // namespace kelvoran
