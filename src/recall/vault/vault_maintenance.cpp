/*
 * Runs each write to a project's vault as one chain: check the project folder, make and register
 * the vault folder, write the note file if there is one, then rebuild the index. The blocking
 * functions take no lock themselves. The coroutine versions wait for the vault's mutex, run the
 * blocking function on the pool and hold the mutex until it is done. Vault errors become their
 * display text on the way, so callers get plain strings.
 */
#include "recall/vault/vault_maintenance.hpp"

#include "core/runtime/blocking_pool.hpp"
#include "recall/index/note_ingest.hpp"
#include "recall/seed/seed_notes.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_overview.hpp"
#include "recall/vault/vault_rows.hpp"

namespace qz::recall {
namespace {

Result<void, std::string> require_project_folder(const std::string& project_path) {
  if (!is_existing_directory(project_path)) return fail("project path does not exist: " + project_path);
  return {};
}

// Swaps the vault error for its display text, so that QZ_TRY can return it from functions whose
// error is a string.
template <class T>
Result<T, std::string> shown(Result<T, RecallVaultError> result) {
  if (!result.has_value()) return fail(result.error().display());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// The project's vault folder, made when missing (a link there is refused),
// and its registered id.
Result<std::int64_t, RecallVaultError> registered_vault(storage::Database& database, const std::string& project_path) {
  QZ_TRY_VOID(ensure_vault_folder(project_path));
  return open_recall_vault_row(database, project_path, vault_folder_of(project_path), false);
}

template <class T, class Body>
boost::asio::awaitable<Result<T, std::string>> locked_on_pool(const std::string& project_path, Body body) {
  // The guard lives in the coroutine frame until co_return, so the lock covers the whole pool run.
  // It is taken before the pool is asked, so a call still waiting for its turn occupies no pool
  // thread.
  auto guard = co_await vault_mutex_for(vault_folder_of(project_path)).lock();
  auto done = co_await rt::run_blocking(std::move(body));
  // Failures come in two layers: this one is the pool run's own, while an error of the body
  // travels inside *done and is returned as it is.
  if (!done.has_value()) co_return fail(done.error().display());
  co_return std::move(*done);
}

}  // namespace

Result<RecallReindexResult, std::string> reindex_project_vault(storage::Database& database,
                                                              const std::string& project_path,
                                                              const time::Clock& clock) {
  QZ_TRY_VOID(require_project_folder(project_path));
  QZ_TRY(const std::int64_t vault_id, shown(registered_vault(database, project_path)));
  QZ_TRY(const ReindexSummary summary, shown(reindex_recall_vault(database, vault_id, vault_folder_of(project_path), clock)));
  QZ_TRY(auto status, shown(get_recall_vault_status(database, project_path)));
  return RecallReindexResult{.notes_indexed = summary.notes_indexed,
                             .partial_parses = summary.partial_parses,
                             .status = std::move(status)};
}

Result<bool, std::string> write_decision_note(storage::Database& database, const std::string& project_path,
                                              const std::string& title, const std::string& body,
                                              const time::Clock& clock) {
  QZ_TRY_VOID(require_project_folder(project_path));
  QZ_TRY(const std::int64_t vault_id, shown(registered_vault(database, project_path)));
  const std::string vault = vault_folder_of(project_path);
  // The file comes before the rebuild so that a new note is there to be indexed. If the rebuild
  // fails, its error is returned and the file stays.
  QZ_TRY(const bool written, shown(write_note_if_absent(vault, build_decision_note(title, body, clock))));
  QZ_TRY([[maybe_unused]] const ReindexSummary summary, shown(reindex_recall_vault(database, vault_id, vault, clock)));
  return written;
}

boost::asio::awaitable<Result<RecallReindexResult, std::string>> reindex_project_vault_locked(
    storage::Database& database, std::string project_path) {
  // The path is copied because it also picks the lock below; the database is held by reference and
  // must outlive the run.
  auto job = [&database, project_path] { return reindex_project_vault(database, project_path); };
  co_return co_await locked_on_pool<RecallReindexResult>(project_path, std::move(job));
}

boost::asio::awaitable<Result<bool, std::string>> write_decision_note_locked(storage::Database& database,
                                                                             std::string project_path,
                                                                             std::string title, std::string body) {
  auto job = [&database, project_path, title = std::move(title), body = std::move(body)] {
    return write_decision_note(database, project_path, title, body);
  };
  co_return co_await locked_on_pool<bool>(project_path, std::move(job));
}

}  // namespace qz::recall
