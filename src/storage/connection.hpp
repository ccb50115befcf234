#pragma once
// Connection: one open SQLite connection (move-only; closed when destroyed,
// which rolls back a transaction still open on it).
//
// It is opened without SQLite's own mutex: whoever shares a Connection must
// serialise every use of it (the main database does so with the lock of
// `Database`). Statements it prepares must not outlive it.
//
// Statements are kept prepared per connection (`prepare_cached`), keyed by
// their text: the query layer's helpers, `execute` and `query_value` take
// theirs from that cache, so a text run again is neither parsed nor planned
// again. A statement goes back reset and unbound, so an idle one holds no
// read or write lock and never stands in the way of a COMMIT, another
// connection's write or a schema change. The cache is bounded (the least
// recently used text leaves first) and is finalized before the connection
// closes. A statement that changes the schema (CREATE, DROP, ALTER, ATTACH,
// DETACH) is never kept and empties the cache, so that after a schema change
// on this connection a text that no longer compiles fails at its prepare as
// a fresh one would; SQLite re-prepares a statement outdated by another
// connection by itself. `prepare` and `execute_batch` always prepare afresh.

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
struct KeptStatement;

// A statement lent by the connection's cache. Destroying it resets the
// statement (bindings cleared) and hands it back for the next call with the
// same text. Like any Statement it must not outlive its Connection.
//
// A statement taken from the cache leaves its text there and finds its way
// back to its own entry, so lending and taking back a cached statement
// neither copies the text nor looks it up again; only a text prepared for
// the first time is copied (the caller's text may be a temporary).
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
  CachedStatement(StatementCache* cache, KeptStatement* entry, std::string sql, Statement statement)
      : cache_(cache), entry_(entry), sql_(std::move(sql)), statement_(std::move(statement)) {}

  StatementCache* cache_;  // null once moved from
  // The cache's entry the statement was lent from; null for one prepared
  // afresh, which goes back under `sql_`.
  KeptStatement* entry_;
  std::string sql_;
  Statement statement_;
};

class Connection {
 public:
  // Opens (creating when missing) the file at `path` read-write, with URI
  // file names allowed and no SQLite-internal mutex; turns on extended result
  // codes and a busy time-out of 5000 ms, so that a statement meeting another
  // connection's lock retries that long before it fails with "database is
  // locked". The error is SQLite's own ("unable to open database file").
  // A missing file is made owner-only (0600) first, whatever the creation
  // mask: SQLite gives its log and shared-memory files the database's mode.
  static Result<Connection, SqlError> open(const std::string& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement, SqlError> prepare(std::string_view sql);

  // The statement of this text from the connection's cache, prepared on
  // first use. Values are bound, never written into the text, so the texts
  // are few; a text beyond the cache's bound pushes out the one used least
  // recently. Using the same text twice at once gives the second user its
  // own statement (finalized when it comes back while the first is idle).
  Result<CachedStatement, SqlError> prepare_cached(std::string_view sql);

  // Finalizes the idle statements of the cache, for a caller whose texts
  // will not run again (the start-up schema run); lent ones are unaffected.
  void clear_statement_cache() { drop_cached_statements(); }

  // How many statements this connection has compiled (fresh or for the
  // cache): what a test reads to see that a text run again is not prepared
  // again.
  [[nodiscard]] std::uint64_t statements_prepared() const { return statements_prepared_; }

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
  std::uint64_t statements_prepared_ = 0;
  // Behind a pointer so that lent statements keep their way home when the
  // connection moves.
  std::unique_ptr<StatementCache> cache_;
};

template <class... Args>
Result<std::int64_t, SqlError> Connection::execute(std::string_view sql, const Args&... args) {
  auto stmt = prepare_cached(sql);
  if (!stmt.has_value()) return fail(std::move(stmt).error());
  if constexpr (sizeof...(Args) > 0) {
    auto bound = (*stmt)->bind_all(args...);
    if (!bound.has_value()) return fail(std::move(bound).error());
  }
  return (*stmt)->run();
}

template <class T, class... Args>
Result<std::optional<T>, SqlError> Connection::query_value(std::string_view sql, const Args&... args) {
  auto stmt = prepare_cached(sql);
  if (!stmt.has_value()) return fail(std::move(stmt).error());
  if constexpr (sizeof...(Args) > 0) {
    auto bound = (*stmt)->bind_all(args...);
    if (!bound.has_value()) return fail(std::move(bound).error());
  }
  auto row = (*stmt)->step();
  if (!row.has_value()) return fail(std::move(row).error());
  if (!*row) return std::optional<T>{};
  return std::optional<T>{(*stmt)->get<T>(0)};
}

}  // namespace qz::storage
