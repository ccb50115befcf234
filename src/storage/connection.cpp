#include "storage/connection.hpp"

#include <vector>

#include "storage/sqlite_api_internal.hpp"

namespace qz::storage {

namespace {
constexpr int kBusyTimeoutMs = 5000;
// Enough for the hot paths that use the cache; it never grows past this.
constexpr std::size_t kMaxCachedStatements = 32;
}  // namespace

// Idle statements by text. A lent statement is out of the cache until it
// comes back, so two users of one text never share a statement. The text of
// an entry travels with its statement (moved, not copied), so lending and
// taking back a cached statement allocates nothing.
class StatementCache {
 public:
  struct Entry {
    std::string sql;
    Statement statement;
  };

  std::optional<Entry> take(std::string_view sql) {
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->sql == sql) {
        Entry entry = std::move(*it);
        idle_.erase(it);
        return entry;
      }
    }
    return std::nullopt;
  }
  // A statement beyond the bound, or a second one of a text already idle, is
  // simply finalized.
  void give_back(std::string&& sql, Statement statement) {
    if (statement.handle() == nullptr || idle_.size() >= kMaxCachedStatements) return;
    for (const auto& entry : idle_) {
      if (entry.sql == sql) return;
    }
    statement.reset();
    idle_.push_back(Entry{std::move(sql), std::move(statement)});
  }
  void clear() { idle_.clear(); }

 private:
  std::vector<Entry> idle_;
};

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)),
      sql_(std::move(other.sql_)),
      statement_(std::move(other.statement_)) {}

CachedStatement::~CachedStatement() {
  if (cache_ != nullptr) cache_->give_back(std::move(sql_), std::move(statement_));
}

Result<Connection, SqlError> Connection::open(const std::string& path) {
  const SqliteApi& sqlite = sqlite_api();
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite.open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError error{rc, db != nullptr ? sqlite.errmsg(db) : sqlite.errstr(rc)};
    // SQLite hands out a handle even when the open fails; it must be closed.
    sqlite.close_v2(db);
    return fail(std::move(error));
  }
  Connection connection(db);
  sqlite.extended_result_codes(db, 1);
  rc = sqlite.busy_timeout(db, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(connection.last_error());
  return connection;
}

Connection::Connection(sqlite3* db) : db_(db) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    drop_cached_statements();
    if (db_ != nullptr) sqlite_api().close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  drop_cached_statements();
  // close_v2 defers the close until any stray statement is finalized, so a
  // forgotten Statement cannot keep the file half-closed.
  if (db_ != nullptr) sqlite_api().close_v2(db_);
}

void Connection::drop_cached_statements() {
  if (cache_ != nullptr) cache_->clear();
}

Result<void, SqlError> Connection::close() {
  if (db_ == nullptr) return {};
  // sqlite3_close refuses while any statement is alive.
  drop_cached_statements();
  if (sqlite_api().close(db_) != SQLITE_OK) return fail(last_error());
  db_ = nullptr;
  return {};
}

SqlError Connection::last_error() const {
  return SqlError{sqlite_api().extended_errcode(db_), sqlite_api().errmsg(db_)};
}

Result<Statement, SqlError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite_api().prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(last_error());
  if (stmt == nullptr) {
    // Only white space or a comment: nothing to run, but callers want a statement.
    return fail(SqlError{SQLITE_MISUSE, "empty statement"});
  }
  return Statement(db_, stmt);
}

Result<CachedStatement, SqlError> Connection::prepare_cached(std::string_view sql) {
  if (cache_ == nullptr) cache_ = std::make_unique<StatementCache>();
  std::optional<StatementCache::Entry> idle = cache_->take(sql);
  if (idle.has_value()) return CachedStatement(cache_.get(), std::move(idle->sql), std::move(idle->statement));
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite_api().prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(last_error());
  if (stmt == nullptr) return fail(SqlError{SQLITE_MISUSE, "empty statement"});
  return CachedStatement(cache_.get(), std::string(sql), Statement(db_, stmt));
}

Result<void, SqlError> Connection::execute_batch(std::string_view sql) {
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite_api().prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail);
    if (rc != SQLITE_OK) return fail(last_error());
    cursor = tail;
    if (raw == nullptr) continue;  // white space or a comment between statements
    Statement stmt(db_, raw);
    auto done = stmt.run();
    if (!done.has_value()) return fail(std::move(done).error());
  }
  return {};
}

bool Connection::is_autocommit() const { return sqlite_api().get_autocommit(db_) != 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite_api().last_insert_rowid(db_); }

}  // namespace qz::storage
