/*
 * Keeps groups, their member lists and their symmetric keys in three tables, all tied to the
 * group's ID. Creating and removing a group each run inside in_transaction, so the group row and
 * its member rows are written or deleted together. Removing one member and saving a key are single
 * statements. Reading all groups first lists the group rows, then runs one member query per group
 * through members_of.
 */
#include "store/group_store.h"

#include "db/query.h"
#include "db/transaction.h"

namespace kelvoran {

// INSERT OR IGNORE is used on both tables. A repeated create leaves the stored name, time and
// creator as they were and only adds member rows not already present, so creating the same group
// twice is harmless.
Status GroupStore::create(const Group& group) {
  return in_transaction(db_, [&]() -> Status {
    if (Status s = execute(db_, "create group failed",
                           "INSERT OR IGNORE INTO groups (id, name, created_at, creator_peer_id) "
                           "VALUES (?1, ?2, ?3, ?4)",
                           {group.id, group.name, group.created_at, group.creator_peer_id});
        !s) {
      // The first failing statement's status ends the transaction body. No member row is tried
      // after a failed group insert.
      return s;
    }
    for (const std::string& member : group.members) {
      if (Status s =
              execute(db_, "add group member failed",
                      "INSERT OR IGNORE INTO group_members (group_id, peer_id) VALUES (?1, ?2)",
                      {group.id, member});
          !s) {
        return s;
      }
    }
    return ok_status();
  });
}

Result<std::vector<std::string>> GroupStore::members_of(const std::string& group_id) {
  return select_rows(db_, "SELECT peer_id FROM group_members WHERE group_id = ?1", {group_id},
                     [](RowReader& row) { return row.text(0); },
                     {.prepare = "prepare members failed",
                      .first_step = "query members failed",
                      .later_step = "collect members failed",
                      .row = "collect members failed"});
}

Result<std::vector<Group>> GroupStore::all() {
  auto groups = select_rows(
      db_, "SELECT id, name, created_at, creator_peer_id FROM groups ORDER BY created_at", {},
      [](RowReader& row) {
        // The four selected columns fill the first four members. The member list stays empty until
        // the loop below fills it.
        return Group{row.text(0), row.text(1), row.integer(2), row.text(3)};
      });
  if (!groups) return groups;
  for (Group& group : *groups) {
    // This runs one query per group. A failure in any of them discards the whole list and returns
    // that error.
    auto members = members_of(group.id);
    if (!members) return std::move(members).take_error();
    group.members = std::move(*members);
  }
  return groups;
}

Status GroupStore::remove(const std::string& id) {
  return in_transaction(db_, [&]() -> Status {
    // Member rows go first, then the group row, then its key, all bound to the same ?1 inside one
    // transaction.
    const std::pair<const char*, const char*> steps[] = {
        {"delete group members failed", "DELETE FROM group_members WHERE group_id = ?1"},
        {"delete group failed", "DELETE FROM groups WHERE id = ?1"},
        {"delete group key failed", "DELETE FROM group_keys WHERE group_id = ?1"},
    };
    for (const auto& [what, sql] : steps) {
      if (Status s = execute(db_, what, sql, {id}); !s) return s;
    }
    return ok_status();
  });
}

Status GroupStore::remove_member(const std::string& group_id, const std::string& peer_id) {
  return execute(db_, "remove group member failed",
                 "DELETE FROM group_members WHERE group_id = ?1 AND peer_id = ?2",
                 {group_id, peer_id});
}

Status GroupStore::save_key(const GroupKey& key) {
  // With OR REPLACE, a row colliding on a unique constraint is deleted before the new one is
  // inserted, so saving again overwrites instead of failing.
  return execute(db_, "save group key failed",
                 "INSERT OR REPLACE INTO group_keys (group_id, symmetric_key) VALUES (?1, ?2)",
                 {key.group_id, key.symmetric_key});
}

Result<std::vector<GroupKey>> GroupStore::all_keys() {
  return select_rows(db_, "SELECT group_id, symmetric_key FROM group_keys", {}, [](RowReader& row) {
    return GroupKey{row.text(0), row.text(1)};
  });
}

}  // namespace kelvoran
