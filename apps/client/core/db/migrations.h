#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"

namespace kelvoran {

inline constexpr int kSchemaVersion = 23;

// Runs inside a migration's transaction after its statements; failures carry `prefix`
// ("migration v{N}").
using MigrationStep = Status (*)(Database& db, const std::string& prefix);

struct Migration {
  int version;
  const char* name;
  std::vector<const char*> statements;
  // Code a statement batch cannot express (optional).
  MigrationStep step = nullptr;
};

// The ordered list of schema migrations (versions 2 and 6 do not exist).
const std::vector<Migration>& migrations();

// Reads user_version; "failed to read user_version: {reason}".
Result<int32_t> get_version(Database& db);

// Brings the file to the current schema, printing one line per applied migration. When
// `up_to` is given, stops after that version (fixtures for older files).
Status run_migrations(Database& db, int up_to = kSchemaVersion);

// Makes `messages` a replicated table once; requires the replication extension.
Status run_crr(Database& db);

}  // namespace kelvoran
