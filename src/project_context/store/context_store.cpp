/*
 * Opens a store around one main connection and hands out locked connections for reading. Readers
 * come from a small pool opened on the first read_lock call; with no pool, as for an in-memory
 * store, reads share the main connection and its lock. The checkpoint runs on the main connection,
 * while the size count looks only at the files on disk.
 */
#include "project_context/store/context_store.hpp"

#include <system_error>

#include "core/log/log.hpp"
#include "project_context/store/store_database.hpp"

namespace qz::project_context {

Result<std::shared_ptr<ContextStore>, ProjectContextError> ContextStore::open(const std::string& path) {
  QZ_TRY(auto connection, open_context_store_connection(path));
  return std::make_shared<ContextStore>(path, std::vector<std::string>{}, std::move(connection));
}

ContextStore::Lock ContextStore::read_lock() {
  {
    std::unique_lock opening(readers_opening_);
    if (readers_.empty() && !readers_unavailable_) {
      // Set before the attempt, so a store that can open no reader stays on the main connection
      // instead of retrying at each read.
      readers_unavailable_ = true;
      if (!path_.empty() && path_ != ":memory:") {
        std::vector<std::unique_ptr<Reader>> opened_readers;
        for (std::size_t i = 0; i < kReadConnections; ++i) {
          auto opened = storage::Connection::open(path_);
          if (!opened.has_value()) {
            QZ_LOG_DEBUG(kStoreLogTarget, "project context read connection unavailable: {}", opened.error().message);
            break;
          }
          if (auto set = opened->execute_batch("PRAGMA query_only = 1; PRAGMA busy_timeout = 5000;");
              !set.has_value()) {
            QZ_LOG_DEBUG(kStoreLogTarget, "project context read connection unavailable: {}", set.error().message);
            break;
          }
          opened_readers.push_back(std::make_unique<Reader>(std::move(*opened)));
        }
        // A partial pool is kept: if a later open fails, the readers already opened still serve.
        if (!opened_readers.empty()) {
          readers_ = std::move(opened_readers);
          readers_unavailable_ = false;
        }
      }
    }
  }
  if (readers_.empty()) return lock();
  // Rotates the starting reader: with 3 readers and a counter of 7, the order tried is 1, 2, 0.
  const std::size_t first = next_reader_.fetch_add(1, std::memory_order_relaxed) % readers_.size();
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    Reader& reader = *readers_[(first + i) % readers_.size()];
    std::unique_lock held(reader.mutex, std::try_to_lock);
    if (held.owns_lock()) return Lock(std::move(held), reader.connection);
  }
  // All were busy, so this blocks until the starting reader is free.
  Reader& reader = *readers_[first];
  return Lock(std::unique_lock(reader.mutex), reader.connection);
}

bool wal_checkpoint_store(ContextStore& store) {
  auto connection = store.lock();
  auto busy = connection->query_value<std::int64_t>("PRAGMA wal_checkpoint(TRUNCATE);");
  if (!busy.has_value()) {
    QZ_LOG_DEBUG(kStoreLogTarget, "project context checkpoint skipped: {}", busy.error().message);
    return false;
  }
  if (busy->value_or(0) != 0) {
    QZ_LOG_DEBUG(kStoreLogTarget, "project context checkpoint skipped: {}", "another connection is reading the log");
    return false;
  }
  return true;
}

std::uint64_t store_disk_bytes(const ContextStore& store) {
  if (store.path().empty() || store.path() == ":memory:") return 0;
  std::uint64_t total = 0;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(store.path() + suffix, ec);
    // A file that is absent or unreadable counts as zero.
    if (!ec) total += size;
  }
  return total;
}

}  // namespace qz::project_context
