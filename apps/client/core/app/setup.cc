/*
 * Performs the database half of start-up and its exit counterpart. run_setup creates the data
 * directory, opens the database, and sets WAL journaling and foreign keys. It then loads the
 * extension found by locate_extension, migrates, and enables replication only when the extension
 * is present. Finally it hands the connection to state.db and installs the crash hook.
 * finalize_on_exit later calls crsql_finalize under the database lock, but only when setup
 * registered a database.
 */
#include "app/setup.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "app/crash_hook.h"
#include "base/core_log.h"
#include "db/migrations.h"

#ifndef KELVORAN_DEV_EXTENSION_DIR
#define KELVORAN_DEV_EXTENSION_DIR ""
#endif

namespace kelvoran {
namespace {

// Reads the running executable's path through /proc/self/exe; where that link cannot be read, no
// candidate beside the executable is offered.
std::optional<std::filesystem::path> executable_dir() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return exe.parent_path();
}

}  // namespace

std::vector<std::filesystem::path> default_extension_candidates() {
  std::vector<std::filesystem::path> candidates;
  // Empty unless KELVORAN_DEV_EXTENSION_DIR was defined at build time, in which case the
  // development copy is tried first.
  std::filesystem::path dev_dir = KELVORAN_DEV_EXTENSION_DIR;
  if (!dev_dir.empty()) candidates.push_back(dev_dir / "extensions" / kExtensionFile);
  if (auto dir = executable_dir()) candidates.push_back(*dir / "extensions" / kExtensionFile);
  return candidates;
}

std::optional<std::filesystem::path> locate_extension(
    const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    std::error_code error;
    // status reports failures through `error` instead of throwing, so an unreadable candidate is
    // skipped rather than ending setup.
    if (std::filesystem::exists(std::filesystem::status(candidate, error))) return candidate;
  }
  return std::nullopt;
}

Status run_setup(CoreState& state, const std::vector<std::filesystem::path>& extension_candidates) {
  std::filesystem::path dir = state.data_dir();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail("failed to create data dir: " + error.message());

  std::filesystem::path db_path = dir / kDatabaseFile;
  std::optional<std::filesystem::path> extension = locate_extension(extension_candidates);

  auto opened = Database::open(db_path);
  if (!opened) return fail("failed to open database: " + opened.error());
  Database db = std::move(opened).value();

  if (Status s = db.exec("PRAGMA journal_mode = WAL;"); !s) {
    return fail("failed to set WAL mode: " + s.error());
  }
  if (Status s = db.exec("PRAGMA foreign_keys = ON;"); !s) {
    return fail("failed to enable foreign keys: " + s.error());
  }
  if (extension) {
    if (Status s = db.load_extension(*extension); !s) {
      return fail("failed to load cr-sqlite extension: " + s.error());
    }
  }
  if (Status s = run_migrations(db); !s) return s;
  if (extension) {
    if (Status s = run_crr(db); !s) return s;
    core_log("[db] cr-sqlite extension loaded, CRR enabled");
  } else {
    core_log("[db] cr-sqlite extension not found, running without CRDT sync");
  }

  // Registered only after every step has succeeded, so a failed setup leaves state.db empty and
  // finalize_on_exit does nothing.
  state.db = std::make_unique<DbState>(std::move(db));
  install_crash_hook(db_path);
  return ok_status();
}

Status finalize_crr(DbState& db) {
  auto guard = db.lock();
  if (!guard) return fail("database lock failed: " + guard.error());
  if (Status s = (*guard)->exec("SELECT crsql_finalize();"); !s) {
    return fail("crsql_finalize failed: " + s.error());
  }
  return ok_status();
}

void finalize_on_exit(CoreState& state) {
  if (!state.db) return;
  if (Status s = finalize_crr(*state.db); !s) {
    std::fprintf(stderr, "[db] crsql_finalize error on exit: %s\n", s.error().c_str());
  }
}

}  // namespace kelvoran
