#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "base/poisonable.h"
#include "db/database.h"
#include "files/data_dir.h"
#include "identity/identity_state.h"

namespace kelvoran {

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

  std::filesystem::path data_dir() const {
    return data_dir_override ? *data_dir_override : resolve_data_dir();
  }
};

}  // namespace kelvoran
