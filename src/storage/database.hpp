#pragma once
// Database: the handle of the main database `quillarbor.db`: one SQLite
// connection behind a poisonable lock, nothing else.
//
// Every operation takes the lock for its whole length, including any
// transaction it opens, through `with_connection`. If an operation leaves
// the lock by an unhandled exception, the lock is poisoned for the rest of
// the process: every later operation does nothing and fails with
// DatabaseError "Lock poisoned: poisoned lock: another task failed inside".
//
// Lock order: the last lock taken (after every table of AppState); an
// operation runs on the blocking pool (or, through with_connection_if_free,
// where a caller that must not wait finds the lock free) and holds it across
// its own SQLite I/O only: no co_await, emit or child wait inside. Operations get the lock in
// the order they asked for it (storage/database_turns.hpp). The write-ahead log is
// copied back into the file after the operation, outside the lock
// (storage/wal_checkpointer.hpp), by whichever operation's commit made it due.
//
// The handle is move-only; the connection closes when it is destroyed.
// Callable from any thread (one operation at a time).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/sync/poison_mutex.hpp"
#include "storage/connection.hpp"
#include "storage/database_turns.hpp"
#include "storage/wal_checkpointer.hpp"

namespace qz::storage {

class Database {
 public:
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  ~Database();

  // Runs `operation(Connection&)` under the lock and returns its Result; a
  // poisoned lock fails with "Lock poisoned: ..." without running it.
  template <class F>
  auto with_connection(F&& operation) -> std::invoke_result_t<F&, Connection&>;

  // with_connection for a caller that must not wait: nothing, and the
  // operation not run, when another operation holds the lock or waits for it.
  template <class F>
  auto with_connection_if_free(F&& operation) -> std::optional<std::invoke_result_t<F&, Connection&>>;

  // For the orderly exit: waits for the operation in progress, copies the
  // write-ahead log into the main file (a TRUNCATE checkpoint) and closes the
  // connection. Every later operation fails with DatabaseError "Database
  // closed". Fails with the DatabaseError of the checkpoint or the close;
  // the connection is closed regardless where SQLite allows it.
  Result<void> close();

  // Whether an earlier operation poisoned the lock.
  [[nodiscard]] bool is_poisoned() const;

 private:
  friend Result<Database> open_main_database(const std::string& path);
  Database(Connection connection, const std::string& path);

  // The operation under the lock, the caller's turn held.
  template <class F>
  auto run_in_turn(F& operation) -> std::invoke_result_t<F&, Connection&>;

  // Both behind pointers so the handle can move while the mutex, and the
  // checkpointer the connection's commit hook points at, stay put. The
  // checkpointer is declared first so that it outlives the connection.
  std::unique_ptr<WalCheckpointer> checkpointer_;
  std::unique_ptr<DatabaseTurns> turns_ = std::make_unique<DatabaseTurns>();
  std::unique_ptr<PoisonMutex<Connection>> connection_;
};

// Opens `quillarbor.db` at `path` and runs the whole start-up schema run on
// the start-up thread: write-ahead logging, foreign keys, every table, index
// and trigger, and the migrations that bring an older file forward. Fails
// with the DatabaseError of the step that failed ("Failed to open database:
// ...", "Failed to set pragmas: ...", ...); a failed run leaves no handle.
Result<Database> open_main_database(const std::string& path);

template <class F>
auto Database::with_connection(F&& operation) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  std::optional<R> result;
  {
    const auto turn = turns_->wait_turn();
    result.emplace(run_in_turn(operation));
  }
  checkpointer_->run_if_due();
  return std::move(*result);
}

template <class F>
auto Database::with_connection_if_free(F&& operation) -> std::optional<std::invoke_result_t<F&, Connection&>> {
  using R = std::invoke_result_t<F&, Connection&>;
  std::optional<R> result;
  {
    const std::optional<DatabaseTurns::Turn> turn = turns_->take_turn_if_free();
    if (!turn) return std::nullopt;
    result.emplace(run_in_turn(operation));
  }
  checkpointer_->run_if_due();
  return result;
}

template <class F>
auto Database::run_in_turn(F& operation) -> std::invoke_result_t<F&, Connection&> {
  using R = std::invoke_result_t<F&, Connection&>;
  static_assert(std::is_constructible_v<R, std::unexpected<AppError>>,
                "a database operation returns a Result with AppError");
  auto guard = connection_->lock();
  if (!guard.has_value()) {
    return R(std::unexpected<AppError>(AppError::database("Lock poisoned: " + guard.error().display())));
  }
  if (!(*guard)->is_open()) return R(std::unexpected<AppError>(AppError::database("Database closed")));
  return std::invoke(operation, **guard);
}

}  // namespace qz::storage
