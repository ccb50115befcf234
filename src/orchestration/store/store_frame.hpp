#pragma once
// The frame every store operation shares. The store has no connection of its
// own: it runs on the one main database connection under that connection's
// lock, so store work is serialised with all other main-database work. An
// operation that reads before it writes runs inside `BEGIN IMMEDIATE`, so
// another process cannot take SQLite's write lock between its reads and its
// writes; any failure after BEGIN rolls everything back (rows, events and the
// run's event counter), and a failing ROLLBACK is ignored in favour of the
// error that caused it.
//
// Failures name the step that failed: a poisoned lock reads "<lock context>:
// poisoned mutex" and touches nothing; BEGIN and COMMIT failures read
// "<context>: <cause>".

#include <string_view>
#include <type_traits>
#include <utility>

#include "core/result.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/store_lock.hpp"
#include "storage/database.hpp"
#include "storage/transaction.hpp"

namespace qz::orchestration {

struct StoreContexts {
  std::string_view lock = kLockOrchestrationDatabase;
  std::string_view begin;
  std::string_view commit;
  // A read that must see one state over several queries, and writes
  // nothing, may take no write lock.
  storage::Transaction::Mode mode = storage::Transaction::Mode::kImmediate;
};

// Handed to an operation inside its transaction, to name the commit it ends
// with: a replay that found its effect already present still commits, but
// under a context of its own, as do other outcomes that commit differently.
class StoreCommit {
 public:
  explicit StoreCommit(std::string_view context) : context_(context) {}
  void set_context(std::string_view context) { context_ = context; }
  [[nodiscard]] std::string_view context() const { return context_; }

 private:
  std::string_view context_;
};

// Runs `operation(connection, commit)` under the lock inside `BEGIN
// IMMEDIATE` (or the contexts' mode) and commits when it succeeds; rolls
// back otherwise.
template <class F>
auto in_store_transaction(storage::Database& database, const StoreContexts& contexts, F&& operation)
    -> std::invoke_result_t<F&, storage::Connection&, StoreCommit&> {
  using R = std::invoke_result_t<F&, storage::Connection&, StoreCommit&>;
  return with_store_lock(database, contexts.lock, [&](storage::Connection& connection) -> R {
    auto tx = storage::Transaction::begin(connection, contexts.mode);
    if (!tx) return R(std::unexpected(orchestration_sqlite_error(contexts.begin, tx.error())));
    StoreCommit commit(contexts.commit);
    R result = std::invoke(operation, connection, commit);
    if (!result.has_value()) return result;  // the transaction's destructor rolls back
    if (auto committed = tx->commit(); !committed) {
      return R(std::unexpected(orchestration_sqlite_error(commit.context(), committed.error())));
    }
    return result;
  });
}

}  // namespace qz::orchestration
