#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"

namespace kelvoran {

// One cell change of the replication feed, as the bridge carries it: the primary key as
// the text of its quote() literal, the site ID as hex, and the value as text (integers and
// reals as their decimal text, which the receiving column's affinity turns back into
// numbers) or NULL.
struct Change {
  std::string table;
  std::string pk;
  std::string cid;
  std::optional<std::string> val;
  int64_t col_version = 0;
  int64_t db_version = 0;
  std::string site_id;
  int64_t cl = 0;
  int64_t seq = 0;
};

// How far this device has merged a peer's changes.
struct SyncProgress {
  std::string peer_id;
  std::string site_id;
  int64_t last_seen_version = 0;
};

// The replication change feed (served by the replication extension) and the progress kept
// per remote peer.
class ReplicationStore {
 public:
  explicit ReplicationStore(Database& db) : db_(db) {}

  Result<std::string> site_id();  // upper-case hex
  // Changes after `since_version` not authored by `peer_site_id` (hex), in feed order. With
  // `max_changes`, only the first versions whose changes together number at most that many;
  // a version is never split, so a first version larger than the bound comes whole.
  // REQUIRES: `max_changes`, when given, is at least 1.
  Result<std::vector<Change>> changes_since(int64_t since_version, const std::string& peer_site_id,
                                            std::optional<int64_t> max_changes = std::nullopt);
  // Merges the batch in one transaction and answers the database version after it. When a
  // change is refused, the changes before it stay applied (committed) and the refusal is
  // the answer.
  Result<int64_t> apply(const std::vector<Change>& changes);

  Status save_progress(const SyncProgress& progress);
  Result<std::vector<SyncProgress>> all_progress();

 private:
  Database& db_;
};

}  // namespace kelvoran
