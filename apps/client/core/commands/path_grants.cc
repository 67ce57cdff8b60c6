#include "commands/path_grants.h"

#include "base/clock.h"
#include "files/desktop_dir.h"
#include "store/path_grant_store.h"

namespace kelvoran {

Status grant_picked_paths(CoreState& state, const json& answer) {
  std::vector<PathGrant> grants;
  auto add = [&](const json& item) {
    if (!item.is_string()) return;
    if (auto grant = grant_for_pick(item.get_ref<const std::string&>())) grants.push_back(*grant);
  };
  if (answer.is_array()) {
    for (const json& item : answer) add(item);
  } else {
    add(answer);
  }
  if (grants.empty() || !state.db) return ok_status();
  auto guard = state.db->lock();
  if (!guard) return fail("database lock failed: " + guard.error());
  PathGrantStore store(**guard);
  int64_t now = now_seconds();
  for (const PathGrant& grant : grants) {
    if (Status s = store.add(grant, now); !s) return s;
  }
  return ok_status();
}

Result<std::vector<PathGrant>> allowed_places(CoreState& state, Database* db) {
  std::vector<PathGrant> places;
  if (auto downloads = desktop_dir()) {
    if (auto resolved = resolve_path(*downloads)) places.push_back({*resolved, true});
  }
  for (const std::filesystem::path& folder : state.allowed_folders) {
    if (auto resolved = resolve_path(folder)) places.push_back({*resolved, true});
  }
  auto read_grants = [&](Database& connection) -> Status {
    auto grants = PathGrantStore(connection).active(now_seconds());
    if (!grants) return std::move(grants).take_error();
    places.insert(places.end(), grants->begin(), grants->end());
    return ok_status();
  };
  if (db != nullptr) {
    if (Status s = read_grants(*db); !s) return std::move(s).take_error();
  } else if (state.db) {
    auto guard = state.db->lock();
    if (!guard) return fail("database lock failed: " + guard.error());
    if (Status s = read_grants(**guard); !s) return std::move(s).take_error();
  }
  return places;
}

Result<std::filesystem::path> user_chosen_path(CoreState& state, Database* db,
                                               const std::string& text) {
  if (Status s = check_path_text(text); !s) return std::move(s).take_error();
  auto places = allowed_places(state, db);
  if (!places) return std::move(places).take_error();
  return chosen_path(text, *places);
}

}  // namespace kelvoran
