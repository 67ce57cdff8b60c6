/*
 * Pins each peer's X25519 public key in known_keys, recording when it was first and last seen,
 * with an optional display name. find and all share one column list and one row reader, so the
 * column order in kKnownKeySelection must match read_known_key.
 */
#include "store/key_store.h"

#include "db/query.h"

namespace kelvoran {
namespace {

constexpr const char* kKnownKeySelection =
    "SELECT peer_id, x25519_public, first_seen, last_seen, display_name FROM known_keys";

KnownKey read_known_key(RowReader& row) {
  return KnownKey{row.text(0), row.text(1), row.integer(2), row.integer(3), row.text(4)};
}

}  // namespace

Status KnownKeyStore::save(const std::string& peer_id, const std::string& x25519_public,
                           int64_t now) {
  // ?3 fills both first_seen and last_seen on insert. On conflict only the key and last_seen
  // change, so first_seen and display_name survive: saving at 100 and then at 200 leaves
  // first_seen 100 and last_seen 200.
  return execute(db_, "upsert known_key failed",
                 "INSERT INTO known_keys (peer_id, x25519_public, first_seen, last_seen) VALUES "
                 "(?1, ?2, ?3, ?3) ON CONFLICT(peer_id) DO UPDATE SET x25519_public = ?2, "
                 "last_seen = ?3",
                 {peer_id, x25519_public, now});
}

Result<std::optional<KnownKey>> KnownKeyStore::find(const std::string& peer_id) {
  auto rows = select_rows(db_, std::string(kKnownKeySelection) + " WHERE peer_id = ?1", {peer_id},
                          read_known_key);
  if (!rows) return std::move(rows).take_error();
  // ON CONFLICT(peer_id) requires a unique index on peer_id, so this query yields zero rows or
  // one. Zero rows become an empty optional, not an error.
  if (rows->empty()) return std::optional<KnownKey>();
  return std::optional<KnownKey>(std::move(rows->front()));
}

Result<std::vector<KnownKey>> KnownKeyStore::all() {
  return select_rows(db_, kKnownKeySelection, {}, read_known_key);
}

Status KnownKeyStore::update_display_name(const std::string& peer_id,
                                          const std::string& display_name) {
  return execute(db_, "update known_key display_name failed",
                 "UPDATE known_keys SET display_name = ?2 WHERE peer_id = ?1",
                 {peer_id, display_name});
}

Status KnownKeyStore::clear() {
  return execute(db_, "clear known_keys failed", "DELETE FROM known_keys");
}

}  // namespace kelvoran
