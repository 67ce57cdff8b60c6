/*
 * Keeps crash reports in the crash_reports table through the shared execute and select_rows
 * helpers. add inserts one report, all lists them newest first, and clear deletes every row.
 */
#include "store/crash_report_store.h"

#include "db/query.h"

namespace kelvoran {

Status CrashReportStore::add(const CrashReport& r) {
  // OR IGNORE: a row that conflicts with one already stored is skipped, and the call still
  // succeeds.
  return execute(db_, "insert crash report failed",
                 "INSERT OR IGNORE INTO crash_reports (id, timestamp, error, stack, app_version, "
                 "os, source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                 {r.id, r.timestamp, r.error, r.stack, r.app_version, r.os, r.source});
}

Result<std::vector<CrashReport>> CrashReportStore::all() {
  return select_rows(db_,
                     "SELECT id, timestamp, error, stack, app_version, os, source FROM "
                     "crash_reports ORDER BY timestamp DESC",
                     {}, [](RowReader& row) {
                       // Columns are taken in the SELECT's order.
                       return CrashReport{row.text(0), row.integer(1), row.text(2), row.text(3),
                                          row.text(4), row.text(5),    row.text(6)};
                     });
}

Status CrashReportStore::clear() {
  return execute(db_, "clear crash reports failed", "DELETE FROM crash_reports");
}

}  // namespace kelvoran
