#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "commands/core_state.h"
#include "files/path_access.h"

namespace kelvoran {

// Records what a host's open or save dialog answered (a path, a list of paths, or null for
// a cancelled dialog) as chosen by the user. Hosts call this when the user picks; no
// command can. Without a database nothing is recorded.
Status grant_picked_paths(CoreState& state, const json& answer);

// The places commands may read or write on the page's behalf: the downloads directory,
// the folders the process was started with (CoreState::allowed_folders) and the user's
// recent picks. `db` is the connection when the caller already holds its lock, else null
// (the lock is then taken for the read).
Result<std::vector<PathGrant>> allowed_places(CoreState& state, Database* db);

// chosen_path() against allowed_places().
Result<std::filesystem::path> user_chosen_path(CoreState& state, Database* db,
                                               const std::string& text);

}  // namespace kelvoran
