#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "commands/core_state.h"

namespace kelvoran {

inline constexpr const char* kDatabaseFile = "kelvoran.db";

#if defined(__APPLE__)
inline constexpr const char* kExtensionFile = "crsqlite.dylib";
#else
inline constexpr const char* kExtensionFile = "crsqlite.so";
#endif

// The places searched for the replication extension, in order: the build-time development
// directory, then "extensions" beside the running executable.
std::vector<std::filesystem::path> default_extension_candidates();

// The first candidate whose metadata can be read, or nullopt.
std::optional<std::filesystem::path> locate_extension(
    const std::vector<std::filesystem::path>& candidates);

// The database half of start-up: creates the data directory, opens and configures
// "kelvoran.db", loads the extension when found, migrates, switches replication on,
// registers DbState in `state` and installs the crash hook. Returns the error text of
// the first failing step; on failure nothing is registered.
Status run_setup(CoreState& state, const std::vector<std::filesystem::path>& extension_candidates);

// The exit-time call: "SELECT crsql_finalize();" under the database lock.
Status finalize_crr(DbState& db);

// The exit handler: runs finalize_crr when the database is registered and reports a
// failure as one line on standard error.
void finalize_on_exit(CoreState& state);

}  // namespace kelvoran
