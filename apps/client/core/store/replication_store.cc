/*
 * Moves cr-sqlite changes between this database and its peers. changes_since reads crsql_changes
 * as rows that can be sent, skips those that came from the asking peer, and cuts pages only
 * between whole db_versions. apply writes received changes back through the same virtual table in
 * one transaction. It then deletes every message whose ID is listed in deleted_messages and
 * returns the new local db_version. cr_sync_state holds each peer's site ID and last seen version.
 */
#include "store/replication_store.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <limits>

#include "db/query.h"
#include "db/transaction.h"

namespace kelvoran {
namespace {

// quote() turns the primary key into SQL literal text and hex() turns the site ID into text.
// site_id != unhex(?2) leaves out changes that came from the asking peer. Ordering by db_version,
// then seq, keeps each version's rows next to each other.
constexpr const char* kChangesQuery =
    "SELECT [table], quote([pk]), [cid], [val], [col_version], [db_version], hex([site_id]), "
    "[cl], [seq] FROM crsql_changes WHERE db_version > ?1 AND site_id != unhex(?2) ORDER BY "
    "db_version, seq";

// unhex(?7) turns the hex site ID produced by the query above back into a blob. The nine
// parameters follow bind_change's order.
constexpr const char* kApplyChange =
    "INSERT INTO crsql_changes ([table], [pk], [cid], [val], [col_version], [db_version], "
    "[site_id], [cl], [seq]) VALUES (?1, ?2, ?3, ?4, ?5, ?6, unhex(?7), ?8, ?9)";

// A real as the shortest decimal text that reads back as the same double, and always as
// a real (never "3" for 3.0), so that the receiving column's affinity restores it.
std::string real_text(double value) {
  // "9e999" overflows to infinity when read back as a real, so infinities survive the round trip.
  if (std::isinf(value)) return value > 0 ? "9e999" : "-9e999";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, error == std::errc() ? end : buffer);
  // to_chars writes 3.0 as "3", which becomes "3.0" here. "0.5" and "1e+20" already carry a point
  // or an exponent, and the letter n covers "nan".
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// A blob has no text form and fails the row with the reader's type error.
std::optional<std::string> change_value(RowReader& row, int column) {
  // Integers and reals are turned into text here. Text and NULL go through text_or_null.
  switch (row.statement().column_type(column)) {
    case SQLITE_INTEGER:
      return std::to_string(row.statement().column_int(column));
    case SQLITE_FLOAT:
      return real_text(sqlite3_column_double(row.statement().handle(), column));
    default:
      return row.text_or_null(column);
  }
}

Status bind_change(Statement& stmt, const Change& c) {
  // bind_all fills ?1 to ?3. The binds after it follow kApplyChange's positions, each stopping at
  // the first failure.
  Status bound = stmt.bind_all(c.table, c.pk, c.cid);
  if (!bound) return bound;
  // A missing value binds as SQL NULL, not as empty text.
  bound = c.val ? stmt.bind(4, *c.val) : stmt.bind(4, SqlNull{});
  if (!bound) return bound;
  if (bound = stmt.bind(5, c.col_version); !bound) return bound;
  if (bound = stmt.bind(6, c.db_version); !bound) return bound;
  if (bound = stmt.bind(7, c.site_id); !bound) return bound;
  if (bound = stmt.bind(8, c.cl); !bound) return bound;
  return stmt.bind(9, c.seq);
}

}  // namespace

Result<std::string> ReplicationStore::site_id() {
  // crsql_site_id() returns a blob, and hex() makes it the text form that changes_since and
  // kApplyChange exchange.
  auto stmt = db_.prepare("SELECT hex(crsql_site_id())");
  if (!stmt) return fail("failed to prepare site_id query: " + stmt.error());
  auto row = stmt->step();
  if (!row) return fail("failed to get site_id: " + row.error());
  // A step that succeeds but yields no row is reported as its own failure.
  if (!*row) return fail("failed to get site_id: no row");
  RowReader reader(*stmt);
  std::string site_id = reader.text(0);
  // The reader records read errors instead of returning them, so it is checked after the read.
  if (reader.failed()) return fail("failed to get site_id: " + reader.error());
  return site_id;
}

Result<std::vector<Change>> ReplicationStore::changes_since(int64_t since_version,
                                                            const std::string& peer_site_id,
                                                            std::optional<int64_t> max_changes) {
  // A page bound of zero could never hold a change, so a given bound must be positive.
  assert((!max_changes || *max_changes > 0) && "a page holds at least one change");
  const std::size_t limit = max_changes ? static_cast<std::size_t>(*max_changes)
                                        : std::numeric_limits<std::size_t>::max();
  std::vector<Change> changes;
  // Where the version being read begins in `changes`.
  std::size_t version_start = 0;
  Status read =
      for_each_row(db_, kChangesQuery, {since_version, peer_site_id},
                   [&](RowReader& row) {
                     Change change;
                     change.table = row.text(0);
                     change.pk = row.text(1);
                     change.cid = row.text(2);
                     change.val = change_value(row, 3);
                     change.col_version = row.integer(4);
                     change.db_version = row.integer(5);
                     change.site_id = row.text(6);
                     change.cl = row.integer(7);
                     change.seq = row.integer(8);
                     // On the first row of a new db_version, reading stops before that row if the
                     // page is already full. Otherwise the index where this version begins is
                     // recorded.
                     if (!changes.empty() && change.db_version != changes.back().db_version) {
                       if (changes.size() >= limit)
                         return false;  // the versions read so far fill the page
                       version_start = changes.size();
                     }
                     changes.push_back(std::move(change));
                     // version_start 0 means the page still holds only its first version, which is
                     // kept whole even past the limit. Example with limit 3: for versions 5, 5, 6,
                     // 6, the second 6 makes four rows, so the page is cut back to the two rows of
                     // 5. For 5, 5, 5, 5, 6, all four 5s stay and the 6 ends the read before it is
                     // added.
                     if (version_start > 0 && changes.size() > limit) {
                       // This version would pass the bound: it starts the next page instead.
                       changes.resize(version_start);
                       return false;
                     }
                     return true;
                   },
                   {.prepare = "failed to prepare changes query",
                    .first_step = "failed to query changes",
                    .later_step = "failed to query changes"});
  // A failed read returns the error, not a partial page.
  if (!read) return std::move(read).take_error();
  return changes;
}

// One commit per batch rather than one per change; a refused change ends the batch with
// what came before it kept.
Result<int64_t> ReplicationStore::apply(const std::vector<Change>& changes) {
  // The statement is prepared once and reset for each change.
  auto stmt = db_.prepare(kApplyChange);
  if (!stmt) return fail("failed to prepare apply changes: " + stmt.error());
  auto transaction = Transaction::begin(db_);
  if (!transaction) return fail("failed to apply change: " + transaction.error());
  // Every return after begin goes through finish, so the transaction is either committed or
  // already ended. A commit failure replaces the answer.
  auto finish = [&](Result<int64_t> answer) -> Result<int64_t> {
    // SQLite may already have rolled back on its own (a full disk, say).
    if (!transaction->active()) return answer;
    if (Status committed = transaction->commit(); !committed) {
      return fail("failed to commit applied changes: " + committed.error());
    }
    return answer;
  };
  for (const Change& change : changes) {
    stmt->reset();
    Status applied = bind_change(*stmt, change);
    if (applied) applied = stmt->run();
    // The refused change's error is returned, and finish commits the changes applied before it.
    if (!applied) return finish(fail("failed to apply change: " + applied.error()));
  }
  // This runs after all changes, so a message row that a peer sent back after its deletion here is
  // removed again in the same transaction.
  if (Status cleaned = execute(db_, "blocklist cleanup failed",
                               "DELETE FROM messages WHERE id IN (SELECT id FROM "
                               "deleted_messages)");
      !cleaned) {
    return finish(std::move(cleaned).take_error());
  }
  // The answer is crsql_db_version(), read inside the transaction after the cleanup.
  auto version = db_.query_int("SELECT crsql_db_version()");
  if (!version) return finish(fail("failed to get db_version: " + version.error()));
  return finish(*version);
}

Status ReplicationStore::save_progress(const SyncProgress& p) {
  // OR REPLACE overwrites a previous row that conflicts on a unique constraint, so saving progress
  // again updates that row instead of failing.
  return execute(db_, "save cr sync state failed",
                 "INSERT OR REPLACE INTO cr_sync_state (peer_id, site_id, last_seen_version) "
                 "VALUES (?1, ?2, ?3)",
                 {p.peer_id, p.site_id, p.last_seen_version});
}

Result<std::vector<SyncProgress>> ReplicationStore::all_progress() {
  return select_rows(db_, "SELECT peer_id, site_id, last_seen_version FROM cr_sync_state", {},
                     [](RowReader& row) {
                       return SyncProgress{row.text(0), row.text(1), row.integer(2)};
                     });
}

}  // namespace kelvoran
