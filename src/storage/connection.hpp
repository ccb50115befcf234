#pragma once
// Connection: one open SQLite connection (move-only; closed when destroyed,
// which rolls back a transaction still open on it).
//
// It is opened without SQLite's own mutex: whoever shares a Connection must
// serialise every use of it (the main database does so with the lock of
// `Database`). Statements it prepares must not outlive it.
//
// The few statements that run on every turn of a busy loop are taken from a
// small per-connection cache (`prepare_cached`) instead of being parsed and
// planned again on each call; everything else is prepared afresh.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "storage/sql_error.hpp"
#include "storage/statement.hpp"

struct sqlite3;

namespace qz::storage {

class StatementCache;

// A statement lent by the connection's cache. Destroying it resets the
// statement (bindings cleared) and hands it back for the next call with the
// same text. Like any Statement it must not outlive its Connection.
//
// It owns its text while it is out, so the caller's text may be a temporary:
// a statement taken from the cache carries the cache's own copy with it and
// brings it back, and only a text prepared for the first time is copied.
class CachedStatement {
 public:
  CachedStatement(CachedStatement&& other) noexcept;
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement();

  Statement& operator*() { return statement_; }
  Statement* operator->() { return &statement_; }

 private:
  friend class Connection;
  CachedStatement(StatementCache* cache, std::string sql, Statement statement)
      : cache_(cache), sql_(std::move(sql)), statement_(std::move(statement)) {}

  StatementCache* cache_;  // null once moved from
  std::string sql_;        // the key under which the statement goes back
  Statement statement_;
};

class Connection {
 public:
  // Opens (creating when missing) the file at `path` read-write, with URI
  // file names allowed and no SQLite-internal mutex; turns on extended result
  // codes and a busy time-out of 5000 ms, so that a statement meeting another
  // connection's lock retries that long before it fails with "database is
  // locked". The error is SQLite's own ("unable to open database file").
  static Result<Connection, SqlError> open(const std::string& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement, SqlError> prepare(std::string_view sql);

  // The statement of this text from the connection's cache, prepared on
  // first use. For fixed texts of hot paths only: the cache holds a few
  // entries and a text past them is prepared afresh and finalized after use.
  // Using the same text twice at once gives the second user its own
  // statement.
  Result<CachedStatement, SqlError> prepare_cached(std::string_view sql);

  // Runs one statement with the arguments bound to ?1..?n; returns the number
  // of rows it changed.
  template <class... Args>
  Result<std::int64_t, SqlError> execute(std::string_view sql, const Args&... args);

  // Runs a text of one or more statements separated by semicolons, one after
  // the other; the first failing statement ends the batch with its error, and
  // the statements before it stay applied (unless the batch opened a
  // transaction that it did not commit).
  Result<void, SqlError> execute_batch(std::string_view sql);

  // The first column of the first row, or nullopt when there is no row.
  template <class T, class... Args>
  Result<std::optional<T>, SqlError> query_value(std::string_view sql, const Args&... args);

  // Closes the connection now (sqlite3_close: fails with SQLITE_BUSY while a
  // statement of it is still alive). Afterwards `is_open` is false and the
  // connection must not be used again.
  Result<void, SqlError> close();
  [[nodiscard]] bool is_open() const { return db_ != nullptr; }

  // True when no transaction is open.
  [[nodiscard]] bool is_autocommit() const;
  [[nodiscard]] std::int64_t last_insert_rowid() const;

  [[nodiscard]] sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db);
  [[nodiscard]] SqlError last_error() const;
  // Finalizes every cached statement (before the connection closes).
  void drop_cached_statements();

  sqlite3* db_ = nullptr;
  // Behind a pointer so that lent statements keep their way home when the
  // connection moves.
  std::unique_ptr<StatementCache> cache_;
};

template <class... Args>
Result<std::int64_t, SqlError> Connection::execute(std::string_view sql, const Args&... args) {
  auto stmt = prepare(sql);
  if (!stmt.has_value()) return fail(std::move(stmt).error());
  if constexpr (sizeof...(Args) > 0) {
    auto bound = stmt->bind_all(args...);
    if (!bound.has_value()) return fail(std::move(bound).error());
  }
  return stmt->run();
}

template <class T, class... Args>
Result<std::optional<T>, SqlError> Connection::query_value(std::string_view sql, const Args&... args) {
  auto stmt = prepare(sql);
  if (!stmt.has_value()) return fail(std::move(stmt).error());
  if constexpr (sizeof...(Args) > 0) {
    auto bound = stmt->bind_all(args...);
    if (!bound.has_value()) return fail(std::move(bound).error());
  }
  auto row = stmt->step();
  if (!row.has_value()) return fail(std::move(row).error());
  if (!*row) return std::optional<T>{};
  return std::optional<T>{stmt->get<T>(0)};
}

}  // namespace qz::storage
