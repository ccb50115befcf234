/*
 * Decides whether a session may change its repositories, by asking the merge guards about the
 * session and then about its paths. The coroutine finds the paths itself, in live sessions, then
 * hidden writers, then stored rows, and stops at the first source that knows the session. The
 * plain function is for a caller that already has the paths, and it blocks. A guard's refusal is
 * returned as the error.
 */
#include "commands/session/durable_session_repository.hpp"

#include <algorithm>
#include <vector>

#include "agents/claude_code/session/app_state.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::commands {
namespace durable_session_repository_detail {

// Marks failures to find out, such as a broken job or an unreadable row list; a guard's refusal
// goes out without it.
constexpr std::string_view kResolveFailure = "Could not resolve durable session repository: ";

// The stored row's paths; none when no row has the id. Blocking.
Result<std::vector<std::string>, std::string> stored_repository_paths(storage::Database& database,
                                                                      const std::string& session_id) {
  auto rows = storage::list_session_rows(database);
  if (!rows.has_value()) return fail(std::string(kResolveFailure) + rows.error().display());
  std::vector<std::string> paths;
  for (const auto& row : *rows) {
    // Scans the full list for the id and stops at the first match, so the result holds at most two
    // paths: the project and, if set, the worktree.
    if (row.id != session_id) continue;
    paths.push_back(row.project_path);
    if (row.worktree_path) paths.push_back(*row.worktree_path);
    break;
  }
  return paths;
}

// The repository guard for each path in order; the first refusal. Blocking.
Result<void, std::string> guard_each_repository(storage::Database& database, const std::vector<std::string>& paths) {
  for (const auto& path : paths) QZ_TRY_VOID(merge_integration::guard_repository_mutation(database, path));
  return {};
}

}  // namespace durable_session_repository_detail

// Each guard and row read runs on the blocking pool; the in-memory lookups run in the coroutine.
boost::asio::awaitable<Result<void, std::string>> resolve_durable_session_repository(agents::AppState& state,
                                                                                     std::string session_id) {
  using namespace durable_session_repository_detail;
  auto database = state.database;
  // The session guard goes first, so its refusal ends the check before a path is looked up.
  // Without a database it is skipped.
  if (database) {
    auto check_session = [database, session_id] { return merge_integration::guard_session_mutation(*database, session_id); };
    auto joined = co_await rt::run_blocking(std::move(check_session));
    if (!joined.has_value()) co_return fail(std::string(kResolveFailure) + joined.error().display());
    QZ_CO_TRY_VOID(std::move(*joined));
  }
  std::vector<std::string> paths;
  bool found = false;
  {
    // The inner block frees this lock before the awaits that follow.
    auto records = state.live_sessions.lock();
    if (auto record = records->find(session_id); record != records->end()) {
      found = true;
      paths.push_back(record->second.project_path);
      // A workspace path hides the worktree path: with project /p, workspace /w and worktree /t,
      // only /p and /w are checked.
      if (record->second.workspace_path) {
        paths.push_back(*record->second.workspace_path);
      } else if (record->second.worktree_path) {
        paths.push_back(*record->second.worktree_path);
      }
    }
  }
  if (!found) {
    auto writers = co_await state.hidden_repository_writers.lock();
    if (auto writer = writers->find(session_id); writer != writers->end()) {
      found = true;
      paths.push_back(writer->second);
    }
  }
  if (!found && database) {
    auto list = [database, session_id] { return stored_repository_paths(*database, session_id); };
    auto listed = co_await rt::run_blocking(std::move(list));
    if (!listed.has_value()) co_return fail(std::string(kResolveFailure) + listed.error().display());
    // The listing error already carries the prefix, so it is passed on as it stands.
    QZ_CO_TRY(paths, std::move(*listed));
  }
  // Sorting comes first because unique drops only neighbouring equals; /p as both project and
  // worktree is then guarded once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  // With no database, or a session that no source knows, the answer is success.
  if (!database || paths.empty()) co_return Result<void, std::string>{};
  auto check_paths = [database, paths] { return guard_each_repository(*database, paths); };
  auto checked = co_await rt::run_blocking(std::move(check_paths));
  if (!checked.has_value()) co_return fail(std::string(kResolveFailure) + checked.error().display());
  co_return std::move(*checked);
}

Result<void, std::string> check_durable_session_repository(storage::Database& database, const std::string& session_id,
                                                           const SessionRepositoryPaths& paths) {
  QZ_TRY_VOID(merge_integration::guard_session_mutation(database, session_id));
  for (const auto* path : {&paths.project_path, &paths.worktree_path}) {
    // Absent and empty paths are skipped. Equal paths are not merged here, so the same one may be
    // guarded twice.
    if (*path && !path->value().empty()) QZ_TRY_VOID(merge_integration::guard_repository_mutation(database, **path));
  }
  return {};
}

}  // namespace qz::commands
