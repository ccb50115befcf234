#include "project_context/storage/context_store.hpp"

#include "core/log/log.hpp"

namespace qz::project_context {

Result<std::shared_ptr<ContextStore>, storage::SqlError> ContextStore::open(const std::string& path) {
  auto connection = storage::Connection::open(path);
  if (!connection.has_value()) return fail(std::move(connection).error());
  return std::make_shared<ContextStore>(path, std::move(connection).value());
}

void wal_checkpoint_store(ContextStore& store) {
  constexpr const char* kTarget = "quillarbor_lib::project_context::storage::database";
  auto guard = store.connection().lock();
  if (!guard.has_value()) {
    QZ_LOG_DEBUG(kTarget, "project context checkpoint skipped: {}", guard.error().display());
    return;
  }
  auto done = (**guard).execute_batch("PRAGMA wal_checkpoint(TRUNCATE);");
  if (!done.has_value()) QZ_LOG_DEBUG(kTarget, "project context checkpoint skipped: {}", done.error().message);
}

}  // namespace qz::project_context
