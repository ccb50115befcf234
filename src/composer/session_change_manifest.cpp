/*
 * Finds a session's workspace, has it scanned for changes and returns the resulting manifest.
 * Control passes through up to three jobs on the blocking pool: read the stored row, scan the
 * workspace, and write back a base tree. The live table is consulted between the first two, when
 * there is no row. A ManifestSource carries the workspace from the look-up to the scan, and its
 * flag decides whether the last job runs.
 */
#include "composer/session_change_manifest.hpp"

#include <optional>
#include <utility>

#include "agents/session_tables/live_sessions.hpp"
#include "agents/workspace_written_files.hpp"
#include "composer/composer_service.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "storage/records/session_lookups.hpp"
#include "storage/records/session_updates.hpp"

namespace qz::composer {

namespace {

// What a look-up yields. The flag keeps its default of false for a live session, which has no row
// to update.
struct ManifestSource {
  git::SessionWorkspace workspace;
  bool record_base = false;  // a stored row without a base tree
};

// Two kinds of "nothing" are kept apart: a failed result is a database error and ends the request,
// while an empty optional means no such row and lets the caller try the live sessions.
Result<std::optional<ManifestSource>, std::string> read_stored_workspace(storage::Database* database,
                                                                         const std::string& session_id) {
  auto stored = storage::get_session_workspace_info(*database, session_id);
  if (!stored.has_value()) return fail(stored.error().display());
  if (!stored->has_value()) return std::optional<ManifestSource>{};
  auto& row = **stored;
  // Must be computed before the initializer below moves base_tree_sha out of the row. An empty
  // string counts as missing, just like null.
  const bool without_base = !row.base_tree_sha.has_value() || row.base_tree_sha->empty();
  return std::optional<ManifestSource>{ManifestSource{
      .workspace = {.session_id = session_id,
                    .project_path = std::move(row.project_path),
                    .isolation = std::move(row.isolation),
                    .worktree_path = std::move(row.worktree_path),
                    .branch = std::move(row.branch),
                    .base_tree_sha = std::move(row.base_tree_sha)},
      .record_base = without_base}};
}

// Copies the fields while the table is locked, so the result stays valid after the lock is
// released on return and the slow scan runs without it.
std::optional<ManifestSource> read_live_workspace(agents::LiveSessions& live_sessions, const std::string& session_id) {
  auto sessions = live_sessions.lock();
  auto found = sessions->find(session_id);
  if (found == sessions->end()) return std::nullopt;
  const auto& live = found->second;
  return ManifestSource{.workspace = {.session_id = session_id,
                                      .project_path = live.project_path,
                                      .isolation = live.isolation,
                                      .worktree_path = live.worktree_path,
                                      .branch = live.branch,
                                      .base_tree_sha = live.base_tree_sha}};
}

}  // namespace

boost::asio::awaitable<Result<git::SessionChangeManifest, std::string>> session_change_manifest(
    std::reference_wrapper<ComposerService> composer, std::reference_wrapper<agents::LiveSessions> live_sessions,
    std::string session_id) {
  // A plain pointer is handed to the pool jobs, so the composer service and its database must
  // outlive this coroutine.
  storage::Database* database = &composer.get().database();
  auto read = [database, session_id] { return read_stored_workspace(database, session_id); };
  auto stored = co_await rt::run_blocking(std::move(read));
  // The outer result says whether the pool job itself completed; the inner one is the answer of
  // the function it ran.
  if (!stored.has_value()) co_return fail(stored.error().display());
  if (!stored->has_value()) co_return fail(std::move(stored->error()));
  std::optional<ManifestSource> source = std::move(**stored);
  if (!source) source = read_live_workspace(live_sessions.get(), session_id);
  if (!source) co_return fail("Session not found: " + session_id);

  // The job works on its own copy of the workspace, since source is read again afterwards. It is
  // mutable because the written files are filled in here, taken from the worktree when there is
  // one and from the project folder otherwise.
  auto scan = [session_id, workspace = source->workspace]() mutable {
    workspace.core_written_files =
        agents::unchanged_written_files(workspace.worktree_path.value_or(workspace.project_path));
    return git::scan_session_workspace_changes(session_id, workspace);
  };
  auto scanned = co_await rt::run_blocking(std::move(scan));
  if (!scanned.has_value()) co_return fail("Session manifest task failed: " + scanned.error().display());
  if (!scanned->has_value()) co_return fail(std::move(scanned->error()));
  git::SessionChangeManifest manifest = std::move(**scanned);

  // A stored row with a null or empty base, whose scan found tree T, gets T recorded. A row that
  // already had a base is left alone.
  if (source->record_base && manifest.base_tree_sha) {
    // The lambda owns the tree string, so the view made inside it stays valid for the whole call.
    auto record = [database, session_id, tree = *manifest.base_tree_sha] {
      return storage::set_session_base_tree(*database, session_id, std::optional<std::string_view>(tree));
    };
    auto recorded = co_await rt::run_blocking(std::move(record));
    if (!recorded.has_value()) co_return fail("Session manifest task failed: " + recorded.error().display());
    // A failed write fails the request even though the manifest is ready.
    if (!recorded->has_value()) co_return fail(recorded->error().display());
  }
  co_return manifest;
}

}  // namespace qz::composer
