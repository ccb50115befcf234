#include "storage/transaction.hpp"

#include <sqlite3.h>

#include <utility>

#include "storage/connection.hpp"

namespace qz::storage {

Result<Transaction, SqlError> Transaction::begin(Connection& connection, Mode mode) {
  auto begun = connection.execute(mode == Mode::kImmediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!begun.has_value()) return fail(std::move(begun).error());
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

Result<void, SqlError> Transaction::commit() {
  if (connection_ == nullptr) return fail(SqlError{SQLITE_MISUSE, "transaction already finished"});
  auto committed = connection_->execute("COMMIT");
  if (!committed.has_value()) {
    // The COMMIT's own error is taken (above) before the ROLLBACK can replace
    // SQLite's last message; a deferred constraint leaves the transaction
    // open, and it is ended here rather than left to the destructor.
    SqlError error = std::move(committed).error();
    rollback();
    return fail(std::move(error));
  }
  connection_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (connection_ == nullptr) return;
  // A failed statement may already have ended the transaction; only roll
  // back what is still open.
  if (!connection_->is_autocommit()) (void)connection_->execute("ROLLBACK");
  connection_ = nullptr;
}

}  // namespace qz::storage
