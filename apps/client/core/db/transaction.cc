#include "db/transaction.h"

namespace kelvoran {

Result<Transaction> Transaction::begin(Database& db) {
  if (Status begun = db.exec("BEGIN IMMEDIATE"); !begun) return std::move(begun).take_error();
  return Transaction(&db);
}

Transaction::~Transaction() {
  if (active()) (void)db_->exec("ROLLBACK");
}

bool Transaction::active() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_->handle()) == 0;
}

Status Transaction::commit() {
  Database* db = std::exchange(db_, nullptr);
  if (db == nullptr) return fail("transaction already finished");
  if (Status committed = db->exec("COMMIT"); !committed) {
    if (sqlite3_get_autocommit(db->handle()) == 0) (void)db->exec("ROLLBACK");
    return committed;
  }
  return ok_status();
}

}  // namespace kelvoran
