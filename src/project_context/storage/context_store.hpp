#pragma once
// ContextStore: the handle of one project's context store, a SQLite file of
// its own (separate from the main database) with one connection behind the
// store's lock. The store's schema and records belong to the store's own
// code; this handle holds what the rest of the core relies on.
//
// Lock order: like the main database's, the last lock taken; held on the
// blocking pool across the store's own SQLite I/O only.

#include <memory>
#include <string>

#include "core/result.hpp"
#include "core/sync/poison_mutex.hpp"
#include "storage/connection.hpp"
#include "storage/sql_error.hpp"

namespace qz::project_context {

class ContextStore {
 public:
  // Opens (creating when missing) the store file at `path`.
  static Result<std::shared_ptr<ContextStore>, storage::SqlError> open(const std::string& path);

  [[nodiscard]] const std::string& path() const { return path_; }
  // The store's connection, under the store's lock.
  PoisonMutex<storage::Connection>& connection() { return connection_; }

  ContextStore(std::string path, storage::Connection connection)
      : path_(std::move(path)), connection_(std::move(connection)) {}

 private:
  std::string path_;
  PoisonMutex<storage::Connection> connection_;
};

// Folds the store's write-ahead log into its file ("PRAGMA
// wal_checkpoint(TRUNCATE);") under the store's lock. A failure is logged at
// debug level ("project context checkpoint skipped: <error>") and otherwise
// ignored. Blocking.
void wal_checkpoint_store(ContextStore& store);

}  // namespace qz::project_context
