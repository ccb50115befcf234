#include "storage/connection.hpp"

#include <sqlite3.h>

namespace qz::storage {

namespace {
constexpr int kBusyTimeoutMs = 5000;
}  // namespace

Result<Connection, SqlError> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError error{rc, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)};
    // SQLite hands out a handle even when the open fails; it must be closed.
    sqlite3_close_v2(db);
    return fail(std::move(error));
  }
  Connection connection(db);
  sqlite3_extended_result_codes(db, 1);
  rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(connection.last_error());
  return connection;
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  // close_v2 defers the close until any stray statement is finalized, so a
  // forgotten Statement cannot keep the file half-closed.
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<void, SqlError> Connection::close() {
  if (db_ == nullptr) return {};
  if (sqlite3_close(db_) != SQLITE_OK) return fail(last_error());
  db_ = nullptr;
  return {};
}

SqlError Connection::last_error() const { return SqlError{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_)}; }

Result<Statement, SqlError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(last_error());
  if (stmt == nullptr) {
    // Only white space or a comment: nothing to run, but callers want a statement.
    return fail(SqlError{SQLITE_MISUSE, "empty statement"});
  }
  return Statement(db_, stmt);
}

Result<void, SqlError> Connection::execute_batch(std::string_view sql) {
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail);
    if (rc != SQLITE_OK) return fail(last_error());
    cursor = tail;
    if (raw == nullptr) continue;  // white space or a comment between statements
    Statement stmt(db_, raw);
    auto done = stmt.run();
    if (!done.has_value()) return fail(std::move(done).error());
  }
  return {};
}

bool Connection::is_autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

}  // namespace qz::storage
