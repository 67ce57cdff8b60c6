// The X25519 keys pinned for peers.
#include "base/clock.h"
#include "commands/command_table.h"
#include "commands/database_access.h"
#include "store/key_store.h"

namespace kelvoran {
namespace {

json known_key_json(const KnownKey& key) {
  return {{"peerId", key.peer_id},
          {"x25519Public", key.x25519_public},
          {"firstSeen", key.first_seen},
          {"lastSeen", key.last_seen},
          {"displayName", key.display_name}};
}

Result<json> save_known_key(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) {
    return null_or_error(
        KnownKeyStore(db).save(args.text("peerId"), args.text("x25519Public"), now_seconds()));
  });
}

Result<json> get_known_key(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) -> Result<json> {
    auto key = KnownKeyStore(db).find(args.text("peerId"));
    if (!key) return std::move(key).take_error();
    if (!*key) return nullptr;
    return known_key_json(**key);
  });
}

Result<json> get_all_known_keys(const Args&, CoreState& state) {
  return with_database(
      state, [](Database& db) { return json_list(KnownKeyStore(db).all(), known_key_json); });
}

Result<json> update_known_key_display_name(const Args& args, CoreState& state) {
  return with_database(state, [&](Database& db) {
    return null_or_error(
        KnownKeyStore(db).update_display_name(args.text("peerId"), args.text("displayName")));
  });
}

Result<json> clear_known_keys(const Args&, CoreState& state) {
  return with_database(state,
                       [](Database& db) { return null_or_error(KnownKeyStore(db).clear()); });
}

}  // namespace

std::vector<Command> key_commands() {
  return {
      {"db_save_known_key", {text("peerId"), text("x25519Public")}, save_known_key},
      {"db_get_known_key", {text("peerId")}, get_known_key},
      {"db_get_all_known_keys", {}, get_all_known_keys},
      {"db_update_known_key_display_name",
       {text("peerId"), text("displayName")},
       update_known_key_display_name},
      {"db_clear_known_keys", {}, clear_known_keys},
  };
}

}  // namespace kelvoran
