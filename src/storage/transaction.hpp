#pragma once
// Transaction: a transaction scope on one Connection. It begins when created
// and is rolled back when destroyed without a successful commit() (the
// rollback's own error is ignored: the failure that led there is the one
// worth reporting).
//
//   QZ_TRY(auto tx, with_context(Transaction::begin(conn), "Begin ... failed: "));
//   ... statements ...
//   QZ_TRY_VOID(with_context(tx.commit(), "Commit ... failed: "));

#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {

class Connection;

class Transaction {
 public:
  // kDeferred is the connection's default mode ("BEGIN"); kImmediate takes
  // the write lock at once ("BEGIN IMMEDIATE").
  enum class Mode { kDeferred, kImmediate };

  static Result<Transaction, SqlError> begin(Connection& connection, Mode mode = Mode::kDeferred);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  // Commits. A failed COMMIT is followed by a ROLLBACK when SQLite is still
  // inside the transaction (whose own error is ignored); the COMMIT's error
  // is returned.
  Result<void, SqlError> commit();
  // Rolls back now, ignoring the rollback's own error.
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}

  Connection* connection_;  // null once finished
};

}  // namespace qz::storage
