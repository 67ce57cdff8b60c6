#include "db/backup.h"

#include <chrono>
#include <thread>

namespace kelvoran {

Status backup_database(Database& source, const std::string& path) {
  auto destination = Database::open(path);
  if (!destination) return fail("failed to open backup destination: " + destination.error());
  sqlite3* dest = destination->handle();
  sqlite3_backup* copy = sqlite3_backup_init(dest, "main", source.handle(), "main");
  if (copy == nullptr) {
    return fail("failed to initialize backup: " + std::string(sqlite3_errmsg(dest)));
  }
  int rc;
  do {
    rc = sqlite3_backup_step(copy, 100);
    if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
  sqlite3_backup_finish(copy);
  if (rc != SQLITE_DONE) return fail("backup failed: " + sqlite_reason(dest, rc));
  return ok_status();
}

}  // namespace kelvoran
