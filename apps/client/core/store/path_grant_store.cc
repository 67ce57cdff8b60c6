/*
 * Keeps picked paths in the local path_grants table for kLifetimeSeconds (604,800 seconds, seven
 * days), and each add of a path renews its time. Expiry happens on writes: add deletes aged rows
 * before its upsert. active filters by the same cutoff, so aged rows that are not yet deleted are
 * still never returned.
 */
#include "store/path_grant_store.h"

#include "db/query.h"
#include "db/transaction.h"

namespace kelvoran {

Status PathGrantStore::ensure_table() {
  // IF NOT EXISTS makes repeated calls harmless.
  if (Status s = db_.exec(
          "CREATE TABLE IF NOT EXISTS path_grants (path TEXT NOT NULL PRIMARY KEY, is_folder "
          "INTEGER NOT NULL DEFAULT 0, granted_at INTEGER NOT NULL DEFAULT 0)");
      !s) {
    return fail("path grants table creation failed: " + s.error());
  }
  return ok_status();
}

Status PathGrantStore::add(const PathGrant& grant, int64_t now) {
  return in_transaction(db_, [&]() -> Status {
    // A grant aged exactly kLifetimeSeconds is deleted here, which matches active's strict >
    // cutoff. For example, at now 1,000,000 the cutoff is 395,200.
    if (Status s =
            execute(db_, "expire path grants failed",
                    "DELETE FROM path_grants WHERE granted_at <= ?1", {now - kLifetimeSeconds});
        !s) {
      return s;
    }
    // A folder grant is never narrowed to a file grant by a later pick of the same path.
    return execute(db_, "add path grant failed",
                   "INSERT INTO path_grants (path, is_folder, granted_at) VALUES (?1, ?2, ?3) "
                   "ON CONFLICT(path) DO UPDATE SET is_folder = max(is_folder, ?2), "
                   "granted_at = ?3",
                   {grant.path.string(), int64_t{grant.is_folder ? 1 : 0}, now});
  });
}

Result<std::vector<PathGrant>> PathGrantStore::active(int64_t now) {
  return select_rows(db_, "SELECT path, is_folder FROM path_grants WHERE granted_at > ?1",
                     {now - kLifetimeSeconds}, [](RowReader& row) {
                       std::string path = row.text(0);
                       return PathGrant{path, row.boolean(1)};
                     });
}

}  // namespace kelvoran
