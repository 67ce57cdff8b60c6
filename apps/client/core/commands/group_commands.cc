// Groups, their members and their keys.
#include "base/clock.h"
#include "commands/command_table.h"
#include "commands/database_access.h"
#include "store/group_store.h"

namespace kelvoran {
namespace {

// createdAt is set here from the clock, not by the caller. A null or absent creatorPeerId is
// stored as empty text.
Result<json> create_group(const Args& args, CoreState& state) {
  Group group{args.text("id"), args.text("name"), now_seconds(),
              args.text_or_null("creatorPeerId").value_or(""), args.texts("members")};
  return with_database(state,
                       [&](Database& db) { return null_or_error(GroupStore(db).create(group)); });
}

// The keys are camelCase, matching the argument names used by db_create_group.
json group_json(const Group& g) {
  return {{"id", g.id},
          {"name", g.name},
          {"createdAt", g.created_at},
          {"members", g.members},
          {"creatorPeerId", g.creator_peer_id}};
}

json group_key_json(const GroupKey& key) {
  return {{"groupId", key.group_id}, {"symmetricKey", key.symmetric_key}};
}

// with_database answers "database not ready" before set-up. json_list then encodes each row
// through group_json.
Result<json> get_groups(const Args&, CoreState& state) {
  return with_database(state,
                       [](Database& db) { return json_list(GroupStore(db).all(), group_json); });
}

// Answers null on success, or the store's error text.
Result<json> delete_group(const Args& args, CoreState& state) {
  return with_database(
      state, [&](Database& db) { return null_or_error(GroupStore(db).remove(args.text("id"))); });
}

// Only the one membership is removed; the group itself is kept.
Result<json> remove_group_member(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) {
    return null_or_error(GroupStore(db).remove_member(args.text("groupId"), args.text("peerId")));
  });
}

// The key is passed to the store as text, just as the caller sent it.
Result<json> save_group_key(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) {
    return null_or_error(
        GroupStore(db).save_key({args.text("groupId"), args.text("symmetricKey")}));
  });
}

Result<json> get_all_group_keys(const Args&, CoreState& state) {
  return with_database(
      state, [](Database& db) { return json_list(GroupStore(db).all_keys(), group_key_json); });
}

}  // namespace

// Every name carries the db_ prefix. Only creatorPeerId may be null.
std::vector<Command> group_commands() {
  return {
      {"db_create_group",
       {text("id"), text("name"), text_list("members"), text_or_null("creatorPeerId")},
       create_group},
      {"db_get_groups", {}, get_groups},
      {"db_delete_group", {text("id")}, delete_group},
      {"db_remove_group_member", {text("groupId"), text("peerId")}, remove_group_member},
      {"db_save_group_key", {text("groupId"), text("symmetricKey")}, save_group_key},
      {"db_get_all_group_keys", {}, get_all_group_keys},
  };
}

}  // namespace kelvoran
