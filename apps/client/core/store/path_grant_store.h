#pragma once

#include <cstdint>
#include <vector>

#include "db/database.h"
#include "files/path_access.h"

namespace kelvoran {

// The paths the user picked in a host's dialogs, kept for a week so that an interrupted
// transfer can resume after a restart. A local table: never replicated, and no command
// writes it (only hosts, through commands/path_grants.h).
class PathGrantStore {
 public:
  static constexpr int64_t kLifetimeSeconds = 7 * 24 * 60 * 60;

  explicit PathGrantStore(Database& db) : db_(db) {}

  // Creates the table when missing ("path grants table creation failed").
  Status ensure_table();
  // Adds or renews a grant and drops the expired ones, in one transaction.
  Status add(const PathGrant& grant, int64_t now);
  // The grants younger than kLifetimeSeconds.
  Result<std::vector<PathGrant>> active(int64_t now);

 private:
  Database& db_;
};

}  // namespace kelvoran
