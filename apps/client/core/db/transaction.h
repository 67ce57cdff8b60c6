#pragma once

#include "db/database.h"

namespace kelvoran {

// One write transaction on a connection: BEGIN IMMEDIATE when made, COMMIT on commit(),
// ROLLBACK when it leaves scope uncommitted, whether by an early return or an exception.
// Every multi-statement write runs inside one, so that a failure half-way leaves the
// database as it was. `db` must outlive the transaction; transactions do not nest.
class Transaction {
 public:
  // Begins; the error is SQLite's reason only, callers put their own prefix before it.
  static Result<Transaction> begin(Database& db);

  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits; on failure rolls back and answers SQLite's reason. A committed (or failed)
  // transaction does nothing more when it leaves scope.
  Status commit();

  // False once SQLite has ended the transaction on its own (it rolls back by itself after
  // some errors, a full disk for instance), or after commit().
  bool active() const;

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;  // null once finished
};

}  // namespace kelvoran

namespace kelvoran {

// Runs `body` (returning Status) in one Transaction and commits when it succeeds. Failures:
// "begin transaction failed: {reason}", the body's own error (everything rolled back), or
// "commit failed: {reason}".
template <typename Body>
Status in_transaction(Database& db, Body&& body) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return fail("begin transaction failed: " + transaction.error());
  if (Status done = body(); !done) return done;
  if (Status committed = transaction->commit(); !committed) {
    return fail("commit failed: " + committed.error());
  }
  return ok_status();
}

}  // namespace kelvoran
