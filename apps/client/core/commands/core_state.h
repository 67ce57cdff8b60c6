#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/poisonable.h"
#include "db/database.h"
#include "files/data_dir.h"
#include "files/partial_locks.h"
#include "identity/identity_state.h"

namespace kelvoran {

// The database file in the data directory.
inline constexpr const char* kDatabaseFile = "kelvoran.db";

// The one shared connection, serialised by its poisonable mutex.
using DbState = Poisonable<Database>;

// The managed state that commands work on. `db` is absent until the setup step has
// opened and migrated the database; `identity` starts empty.
struct CoreState {
  std::unique_ptr<DbState> db;
  IdentityState identity;
  // Set by tools that name their data directory on the command line; otherwise the
  // directory is resolved afresh on every use.
  std::optional<std::filesystem::path> data_dir_override;
  // Folders the process was started with leave to read and write besides the user's picks
  // (kelvoran-cli --allow-path); never stored.
  std::vector<std::filesystem::path> allowed_folders;
  // Serialises the calls on each partial download (see file_part_* commands).
  PartialLocks partial_locks;

  std::filesystem::path data_dir() const {
    return data_dir_override ? *data_dir_override : resolve_data_dir();
  }
};

}  // namespace kelvoran
