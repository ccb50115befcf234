#include "storage/wal_checkpointer.hpp"

#include "core/log/log.hpp"
#include "storage/sqlite_api_internal.hpp"

namespace qz::storage {
namespace {
constexpr const char* kCheckpointLogTarget = "quillarbor_lib::storage::database";
}  // namespace

thread_local const WalCheckpointer* WalCheckpointer::due_on_this_thread_ = nullptr;

void WalCheckpointer::attach(Connection& connection) {
  // Replaces the automatic checkpoint, which is itself a commit hook.
  (void)sqlite_api().wal_hook(connection.handle(), &WalCheckpointer::on_commit, this);
}

int WalCheckpointer::on_commit(void* self, sqlite3* /*db*/, const char* /*schema*/, int log_pages) {
  // Runs inside the commit, under the database lock: only the mark.
  if (log_pages >= kDuePages) due_on_this_thread_ = static_cast<const WalCheckpointer*>(self);
  return SQLITE_OK;
}

bool WalCheckpointer::due() const { return due_on_this_thread_ == this; }

void WalCheckpointer::run_if_due() {
  if (!due()) return;
  due_on_this_thread_ = nullptr;
  // A checkpoint already running covers this one; the next commit past the
  // threshold asks again if it did not.
  std::unique_lock held(lock_, std::try_to_lock);
  if (!held || closed_) return;
  if (!connection_) {
    auto opened = Connection::open(path_);
    if (!opened.has_value()) {
      QZ_LOG_WARN(kCheckpointLogTarget, "[database] Checkpoint connection failed: {}", opened.error().message);
      return;
    }
    // A connection finds the log on its first read; before that it has none to copy.
    if (auto read = opened->execute_batch("PRAGMA schema_version"); !read.has_value()) {
      QZ_LOG_WARN(kCheckpointLogTarget, "[database] Checkpoint connection failed: {}", read.error().message);
      return;
    }
    connection_.emplace(std::move(*opened));
  }
  const int rc = sqlite_api().wal_checkpoint_v2(connection_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
    QZ_LOG_WARN(kCheckpointLogTarget, "[database] Checkpoint failed: {}", sqlite_api().errmsg(connection_->handle()));
  }
}

void WalCheckpointer::close() {
  std::lock_guard held(lock_);
  closed_ = true;
  connection_.reset();
}

}  // namespace qz::storage
