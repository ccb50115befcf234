/*
 * Gives a context store a second, read-only connection beside its main one, and two upkeep helpers
 * for its files. Readers go through read_lock(), which opens the second connection on first use
 * and falls back to lock() when there is none. The checkpoint runs on the main connection, while
 * the size count looks at the files alone.
 */
#include "project_context/storage/context_store.hpp"

#include <system_error>

#include "core/log/log.hpp"
#include "project_context/storage/store_database.hpp"

namespace qz::project_context {

Result<std::shared_ptr<ContextStore>, ProjectContextError> ContextStore::open(const std::string& path) {
  QZ_TRY(auto connection, open_context_store_connection(path));
  return std::make_shared<ContextStore>(path, std::vector<std::string>{}, std::move(connection));
}

ContextStore::Lock ContextStore::read_lock() {
  {
    std::unique_lock opening(reader_mutex_);
    if (!reader_ && !reader_unavailable_) {
      // Set before the attempt and cleared on success, so one failed open, or a path with no file
      // behind it, sends later reads to the main connection without trying again.
      reader_unavailable_ = true;
      if (!path_.empty() && path_ != ":memory:") {
        auto opened = storage::Connection::open(path_);
        if (!opened.has_value()) {
          QZ_LOG_DEBUG(kStoreLogTarget, "project context read connection unavailable: {}", opened.error().message);
        } else if (auto set = opened->execute_batch("PRAGMA query_only = 1; PRAGMA busy_timeout = 5000;");
                   !set.has_value()) {
          QZ_LOG_DEBUG(kStoreLogTarget, "project context read connection unavailable: {}", set.error().message);
        } else {
          reader_.emplace(std::move(*opened));
          reader_unavailable_ = false;
        }
      }
    }
  }
  if (!reader_) return lock();
  return Lock(reader_mutex_, *reader_);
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
  // A missing side file sets ec and adds nothing: 4096 and 32768 with no log give 36864.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(store.path() + suffix, ec);
    if (!ec) total += size;
  }
  return total;
}

}  // namespace qz::project_context
