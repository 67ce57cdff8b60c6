#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"

namespace kelvoran {

struct Group {
  std::string id;
  std::string name;
  int64_t created_at = 0;
  std::string creator_peer_id;  // "" when not known
  std::vector<std::string> members;
};

struct GroupKey {
  std::string group_id;
  std::string symmetric_key;  // hex, as the web layer holds it
};

// Groups, their members and their keys. Creating and deleting a group each run in one
// transaction, so a group is never left without its members or a key without its group.
class GroupStore {
 public:
  explicit GroupStore(Database& db) : db_(db) {}

  // Keeps an existing group of that ID; adds the members it lacks.
  Status create(const Group& group);
  // Oldest first, each with its members.
  Result<std::vector<Group>> all();
  Status remove(const std::string& id);
  Status remove_member(const std::string& group_id, const std::string& peer_id);

  Status save_key(const GroupKey& key);
  Result<std::vector<GroupKey>> all_keys();

 private:
  Result<std::vector<std::string>> members_of(const std::string& group_id);
  Database& db_;
};

}  // namespace kelvoran
