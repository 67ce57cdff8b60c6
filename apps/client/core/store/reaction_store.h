#pragma once

#include <string>
#include <vector>

#include "db/database.h"

namespace kelvoran {

struct Reaction {
  std::string message_id;
  std::string peer_id;
  std::string emoji;
};

// One row per (message, peer, emoji).
class ReactionStore {
 public:
  explicit ReactionStore(Database& db) : db_(db) {}

  Status add(const Reaction& reaction);     // "add reaction failed"
  Status remove(const Reaction& reaction);  // "remove reaction failed"
  Result<std::vector<Reaction>> all();

 private:
  Database& db_;
};

}  // namespace kelvoran
