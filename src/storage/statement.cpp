/*
 * Runs one prepared statement through the SQLite entry-point table and turns result codes into
 * Result values. A caller binds, steps and reads the current row's columns, then resets to run
 * again; run() drives step() itself. The object owns the statement handle but only borrows the
 * connection, needed for error text and change counts.
 */
#include "storage/statement.hpp"

#include "storage/sqlite_api_internal.hpp"

namespace qz::storage {

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite_api().finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite_api().finalize(stmt_);
}

SqlError Statement::last_error(int code) const {
  // sqlite3_errmsg describes the most recent failure on this connection,
  // which is the call we just made: the lock keeps other users out.
  const SqliteApi& sqlite = sqlite_api();
  // The call's own code is the fallback when the connection records no error, so a failure is not
  // reported with code 0.
  return SqlError{sqlite.extended_errcode(db_) != 0 ? sqlite.extended_errcode(db_) : code, sqlite.errmsg(db_)};
}

Result<void, SqlError> Statement::bind_int64(int index, std::int64_t value) {
  int rc = sqlite_api().bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return fail(last_error(rc));
  return {};
}

Result<void, SqlError> Statement::bind_double(int index, double value) {
  int rc = sqlite_api().bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return fail(last_error(rc));
  return {};
}

Result<void, SqlError> Statement::bind_text(int index, std::string_view value) {
  // The explicit length means value needs no terminator, and SQLITE_TRANSIENT makes SQLite copy
  // the bytes before returning, so the view may die afterwards.
  int rc = sqlite_api().bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return fail(last_error(rc));
  return {};
}

Result<void, SqlError> Statement::bind_null(int index) {
  int rc = sqlite_api().bind_null(stmt_, index);
  if (rc != SQLITE_OK) return fail(last_error(rc));
  return {};
}

Result<bool, SqlError> Statement::step() {
  int rc = sqlite_api().step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  SqlError error = last_error(rc);
  // Leave the statement ready for another run; the error is already taken.
  sqlite_api().reset(stmt_);
  return fail(std::move(error));
}

Result<std::int64_t, SqlError> Statement::run() {
  while (true) {
    auto row = step();
    if (!row.has_value()) return fail(std::move(row).error());
    if (!*row) break;
  }
  // The count belongs to the connection, not to this statement, so it is read before anything else
  // runs there.
  return static_cast<std::int64_t>(sqlite_api().changes64(db_));
}

void Statement::reset() {
  sqlite_api().reset(stmt_);
  // sqlite3_reset keeps bound values; once cleared, a parameter not bound again reads as NULL.
  sqlite_api().clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite_api().column_count(stmt_); }

bool Statement::is_null(int column) const { return sqlite_api().column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::column_int64(int column) const { return sqlite_api().column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite_api().column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite_api().column_text(stmt_, column));
  if (text == nullptr) return {};
  // The length is asked for after the text because fetching the text may convert the value:
  // integer 42 becomes "42", 2 bytes.
  return std::string(text, static_cast<std::size_t>(sqlite_api().column_bytes(stmt_, column)));
}

}  // namespace qz::storage
