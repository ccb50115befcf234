#include "storage/connection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <cctype>
#include <list>
#include <optional>
#include <unordered_map>

#include "storage/sqlite_api_internal.hpp"

namespace qz::storage {

namespace {
constexpr int kBusyTimeoutMs = 5000;

// Every database of the core holds its own state. SQLite would create a
// missing file with 0644 less the creation mask, so it is made first with
// 0600 (an empty file is an empty database); the -wal and -shm files SQLite
// makes beside it then take that mode. A memory database or a URI is
// SQLite's to open; an existing file, or a link, is left as it is, and a
// failure here shows in SQLite's own open.
void create_private_database_file(const std::string& path) {
  if (path.empty() || path == ":memory:" || path.starts_with("file:")) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);
  ::close(fd);
}
// Values are bound, never written into a text, so a connection runs a few
// hundred distinct texts at most (a filtered listing composes a handful of
// variants); past this bound the least recently used text is finalized.
constexpr std::size_t kMaxCachedStatements = 256;

// Whether the statement that `sql` begins with changes the schema (CREATE,
// DROP, ALTER, ATTACH or DETACH), judged by its first keyword after white
// space and comments.
//
// SQLite compiles a statement whose schema changed again at its next step,
// but a text that no longer compiles (its table dropped) then fails at that
// step rather than at the prepare, where a fresh statement fails. The cache
// therefore finalizes its idle statements whenever this connection changes
// the schema, so that every text is prepared afresh afterwards. A schema
// change by another connection is left to SQLite's own re-preparation: the
// main database changes its schema only in its start-up run.
bool changes_schema(std::string_view sql) {
  std::size_t at = 0;
  while (at < sql.size()) {
    const char c = sql[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++at;
    } else if (sql.substr(at, 2) == "--") {
      const std::size_t end = sql.find('\n', at);
      at = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(at, 2) == "/*") {
      const std::size_t end = sql.find("*/", at + 2);
      at = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  std::size_t end = at;
  while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])) != 0) ++end;
  const std::string_view word = sql.substr(at, end - at);
  constexpr std::string_view kSchemaWords[] = {"CREATE", "DROP", "ALTER", "ATTACH", "DETACH"};
  return std::ranges::any_of(
      kSchemaWords, [word](std::string_view schema_word) { return boost::algorithm::iequals(word, schema_word); });
}
}  // namespace

// A text's entry in the cache: idle, or lent (its statement out with a
// CachedStatement, which comes back to this very entry). Entries are list
// nodes, which never move.
struct KeptStatement {
  std::string sql;
  Statement statement;
  bool lent = false;
  std::list<KeptStatement>::iterator self = {};
};

// Statements by text, most recently returned first. A lent statement is not
// handed out again until it comes back, so two users of one text never share
// a statement: the second prepares its own.
class StatementCache {
 public:
  // The idle statement of this text, now lent; null when there is none.
  KeptStatement* take(std::string_view sql) {
    const auto found = index_.find(sql);
    if (found == index_.end() || found->second->lent) return nullptr;
    KeptStatement& entry = *found->second;
    entry.lent = true;
    return &entry;
  }
  // A lent statement back at its entry, reset, as the most recently used.
  // One whose handle was moved away leaves the cache with its entry.
  void give_back(KeptStatement& entry, Statement statement) {
    if (statement.handle() == nullptr) {
      forget(entry.self);
      return;
    }
    statement.reset();
    entry.statement = std::move(statement);
    entry.lent = false;
    recent_.splice(recent_.begin(), recent_, entry.self);
  }
  // A statement prepared afresh. A second statement of a text already kept
  // is simply finalized; a new text beyond the bound finalizes the least
  // recently used idle one. A statement that changes the schema is not kept,
  // and finalizes every idle one.
  void keep(std::string&& sql, Statement statement) {
    if (changes_schema(sql)) {
      clear();
      return;
    }
    if (statement.handle() == nullptr || index_.contains(std::string_view(sql))) return;
    statement.reset();
    recent_.push_front(KeptStatement{std::move(sql), std::move(statement), false, {}});
    recent_.front().self = recent_.begin();
    index_.emplace(std::string_view(recent_.front().sql), recent_.begin());
    if (recent_.size() > kMaxCachedStatements) forget_least_recent_idle();
  }
  // Finalizes the idle statements; a lent one keeps its entry until it is
  // back, as the statement it lent is still in use.
  void clear() {
    for (auto at = recent_.begin(); at != recent_.end();) {
      const auto next = std::next(at);
      if (!at->lent) forget(at);
      at = next;
    }
  }

 private:
  void forget(std::list<KeptStatement>::iterator at) {
    index_.erase(std::string_view(at->sql));
    recent_.erase(at);
  }
  void forget_least_recent_idle() {
    for (auto at = recent_.end(); at != recent_.begin();) {
      --at;
      if (!at->lent) {
        forget(at);
        return;
      }
    }
  }

  std::list<KeptStatement> recent_;
  // Keyed by views into the entries' own texts (list nodes never move).
  std::unordered_map<std::string_view, std::list<KeptStatement>::iterator> index_;
};

CachedStatement::CachedStatement(CachedStatement&& other) noexcept
    : cache_(std::exchange(other.cache_, nullptr)),
      entry_(other.entry_),
      sql_(std::move(other.sql_)),
      statement_(std::move(other.statement_)) {}

CachedStatement::~CachedStatement() {
  if (cache_ == nullptr) return;
  if (entry_ != nullptr) {
    cache_->give_back(*entry_, std::move(statement_));
  } else {
    cache_->keep(std::move(sql_), std::move(statement_));
  }
}

Result<Connection, SqlError> Connection::open(const std::string& path) {
  create_private_database_file(path);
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
    : db_(std::exchange(other.db_, nullptr)),
      statements_prepared_(std::exchange(other.statements_prepared_, 0)),
      cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    drop_cached_statements();
    if (db_ != nullptr) sqlite_api().close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
    statements_prepared_ = std::exchange(other.statements_prepared_, 0);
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
  ++statements_prepared_;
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
  if (KeptStatement* idle = cache_->take(sql); idle != nullptr) {
    return CachedStatement(cache_.get(), idle, std::string(), std::move(idle->statement));
  }
  sqlite3_stmt* stmt = nullptr;
  ++statements_prepared_;
  const int rc =
      sqlite_api().prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(last_error());
  if (stmt == nullptr) return fail(SqlError{SQLITE_MISUSE, "empty statement"});
  return CachedStatement(cache_.get(), nullptr, std::string(sql), Statement(db_, stmt));
}

Result<void, SqlError> Connection::execute_batch(std::string_view sql) {
  const char* cursor = sql.data();
  const char* end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    ++statements_prepared_;
    int rc = sqlite_api().prepare_v2(db_, cursor, static_cast<int>(end - cursor), &raw, &tail);
    if (rc != SQLITE_OK) return fail(last_error());
    const std::string_view text(cursor, static_cast<std::size_t>(tail - cursor));
    cursor = tail;
    if (raw == nullptr) continue;  // white space or a comment between statements
    Statement stmt(db_, raw);
    // Dropped before it runs: a schema change would outdate the idle ones.
    if (cache_ != nullptr && changes_schema(text)) cache_->clear();
    auto done = stmt.run();
    if (!done.has_value()) return fail(std::move(done).error());
  }
  return {};
}

bool Connection::is_autocommit() const { return sqlite_api().get_autocommit(db_) != 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite_api().last_insert_rowid(db_); }

}  // namespace qz::storage
