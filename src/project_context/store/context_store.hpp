#pragma once
// ContextStore: the open store of one project, shared by every registered
// scope of that project and by whoever is using it (jobs, tools, the exit
// clean-up); the connection closes when the last holder lets go.
//
// It holds the store file's path as given, the store folder, the recovery
// notes written while it was opened, the path of the observation journal and
// the one SQLite connection behind the store's lock. Every statement runs
// under that lock, and a transaction holds it from its begin to its commit or
// rollback. A failure inside a locked section does not make the store
// unusable: the next operation takes the lock again.
//
// Lock order: the last lock taken; held on the blocking pool across the
// store's own SQLite I/O only.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"
#include "storage/connection.hpp"

namespace qz::project_context {

inline constexpr const char* kStoreFileName = "project-context.sqlite3";
inline constexpr const char* kJournalFileName = "observations.jsonl";
inline constexpr const char* kStagedRebuildFileName = "project-context.rebuilt.sqlite3";

class ContextStore {
 public:
  // The connection under the store's lock.
  class Lock {
   public:
    storage::Connection& operator*() const { return *connection_; }
    storage::Connection* operator->() const { return connection_; }

   private:
    friend class ContextStore;
    Lock(std::mutex& mutex, storage::Connection& connection) : lock_(mutex), connection_(&connection) {}
    Lock(std::unique_lock<std::mutex> held, storage::Connection& connection)
        : lock_(std::move(held)), connection_(&connection) {}
    std::unique_lock<std::mutex> lock_;
    storage::Connection* connection_;
  };

  // Opens the store file at `path` (creating its folder, the file and the
  // schema) with no check or repair; the journal sits beside it.
  static Result<std::shared_ptr<ContextStore>, ProjectContextError> open(const std::string& path);

  ContextStore(std::string path, std::vector<std::string> notes, storage::Connection connection)
      : path_(std::move(path)), notes_(std::move(notes)), connection_(std::move(connection)) {}

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::filesystem::path directory() const { return std::filesystem::path(path_).parent_path(); }
  [[nodiscard]] std::filesystem::path journal_path() const { return directory() / kJournalFileName; }
  // What the open had to repair, oldest first; empty when nothing happened.
  [[nodiscard]] const std::vector<std::string>& notes() const { return notes_; }

  // Blocks until the store's lock is free.
  [[nodiscard]] Lock lock() { return Lock(mutex_, connection_); }

  // One of a few read-only connections, for reads that must not wait behind
  // an indexing write (the prompt path's and the agent tools' claim reads):
  // in WAL mode each reads the last committed state while the writer works,
  // and several compilations read side by side. A free one is taken, else
  // the next in turn is waited for. Opened on first use; the writer's
  // connection when they cannot be opened. Never use it inside a transaction
  // of the writer's connection: it does not see that transaction's changes.
  [[nodiscard]] Lock read_lock();

  static constexpr std::size_t kReadConnections = 8;

 private:
  struct Reader {
    std::mutex mutex;
    storage::Connection connection;
    explicit Reader(storage::Connection opened) : connection(std::move(opened)) {}
  };

  std::string path_;
  std::vector<std::string> notes_;
  std::mutex mutex_;
  storage::Connection connection_;
  // Guards the opening of the readers; the list is not changed after it.
  std::mutex readers_opening_;
  std::vector<std::unique_ptr<Reader>> readers_;
  bool readers_unavailable_ = false;
  std::atomic<std::size_t> next_reader_{0};
};

// Folds the store's write-ahead log into its file ("PRAGMA
// wal_checkpoint(TRUNCATE);") under the store's lock. A failure, or a
// checkpoint another connection kept from completing (its busy column), is
// logged at debug level ("project context checkpoint skipped: <reason>") and
// otherwise ignored. True when the whole log was folded in (busy column 0).
// Blocking.
bool wal_checkpoint_store(ContextStore& store);

// The summed sizes of the store file and its "-wal" and "-shm" companions.
[[nodiscard]] std::uint64_t store_disk_bytes(const ContextStore& store);

}  // namespace qz::project_context
