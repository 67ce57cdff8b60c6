// The replication change feed and the progress kept per remote peer.
#include "commands/command_table.h"
#include "commands/database_access.h"
#include "store/replication_store.h"

namespace kelvoran {
namespace {

const RecordSchema kCrChange = {
    "CrChange",
    {text("table"), text("pk"), text("cid"), text_or_null("val"), int64("colVersion"),
     int64("dbVersion"), text("siteId"), int64("cl"), int64("seq")}};

Change change_of(const Args& c) {
  return Change{c.text("table"),       c.text("pk"),          c.text("cid"),
                c.text_or_null("val"), c.int64("colVersion"), c.int64("dbVersion"),
                c.text("siteId"),      c.int64("cl"),         c.int64("seq")};
}

json change_json(const Change& c) {
  return {{"table", c.table},
          {"pk", c.pk},
          {"cid", c.cid},
          {"val", c.val ? json(*c.val) : json(nullptr)},
          {"colVersion", c.col_version},
          {"dbVersion", c.db_version},
          {"siteId", c.site_id},
          {"cl", c.cl},
          {"seq", c.seq}};
}

Result<json> get_site_id(const Args&, CoreState& state) {
  return with_database(state,
                       [](Database& db) { return json_or_error(ReplicationStore(db).site_id()); });
}

Result<json> get_changes_since(const Args& args, CoreState& state) {
  std::optional<int64_t> max_changes = args.int64_or_null("maxChanges");
  if (max_changes && *max_changes < 1) {
    return std::move(invalid_arg("db_get_changes_since", "maxChanges", "must be at least 1"))
        .take_error();
  }
  return with_database(state, [&](Database& db) {
    return json_list(ReplicationStore(db).changes_since(args.int64("sinceVersion"),
                                                        args.text("peerSiteId"), max_changes),
                     change_json);
  });
}

Result<json> apply_changes(const Args& args, CoreState& state) {
  std::vector<Change> changes;
  for (const json& item : args.raw("changes")) changes.push_back(change_of(Args(item)));
  return with_database(
      state, [&](Database& db) { return json_or_error(ReplicationStore(db).apply(changes)); });
}

Result<json> save_cr_sync_state(const Args& args, CoreState& state) {
  SyncProgress progress{args.text("peerId"), args.text("siteId"), args.int64("lastSeenVersion")};
  return with_database(state, [&](Database& db) {
    return null_or_error(ReplicationStore(db).save_progress(progress));
  });
}

json progress_json(const SyncProgress& p) {
  return {{"peerId", p.peer_id}, {"siteId", p.site_id}, {"lastSeenVersion", p.last_seen_version}};
}

Result<json> get_cr_sync_states(const Args&, CoreState& state) {
  return with_database(state, [](Database& db) {
    return json_list(ReplicationStore(db).all_progress(), progress_json);
  });
}

}  // namespace

std::vector<Command> sync_commands() {
  return {
      {"db_apply_changes", {record_list("changes", kCrChange)}, apply_changes},
      {"db_get_changes_since",
       {text("peerSiteId"), int64("sinceVersion"), int64_or_null("maxChanges")},
       get_changes_since},
      {"db_get_cr_sync_states", {}, get_cr_sync_states},
      {"db_get_site_id", {}, get_site_id},
      {"db_save_cr_sync_state",
       {text("peerId"), text("siteId"), int64("lastSeenVersion")},
       save_cr_sync_state},
  };
}

}  // namespace kelvoran
