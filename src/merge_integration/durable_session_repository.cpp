/*
 * Gathers the paths a session belongs to and lets the session and repository guards judge them,
 * stopping at the first refusal. The paths come from one source only: the live record, else the
 * hidden writer entry, else the stored row, which is read only when neither table knew the
 * session. The judging variant walks in the same order over results its caller already read, so it
 * needs no database. The awaitable entry does the table lookups itself and leaves the guards to
 * the blocking pool.
 */
#include "merge_integration/durable_session_repository.hpp"

#include <algorithm>

#include "agents/session_tables/hidden_repository_writers.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/app_error.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::merge_integration {
namespace durable_session_repository_detail {

constexpr std::string_view kResolveFailure = "Could not resolve durable session repository: ";

// The stored row's paths; none when no row has the id. Blocking.
Result<std::vector<std::string>, std::string> stored_repository_paths(storage::Database& database,
                                                                      const std::string& session_id) {
  auto rows = storage::list_session_rows(database);
  if (!rows.has_value()) return fail(std::string(kResolveFailure) + rows.error().display());
  std::vector<std::string> paths;
  for (const auto& row : *rows) {
    if (row.id != session_id) continue;
    paths.push_back(row.project_path);
    if (row.worktree_path) paths.push_back(*row.worktree_path);
    break;
  }
  return paths;
}

// Byte order, exact duplicates once.
std::vector<std::string> checked_order(std::vector<std::string> paths) {
  // std::unique drops only neighbouring equals, so the sort must come first: /b, /a, /b becomes
  // /a, /b. The fixed order also makes the first refusal independent of how the paths were
  // collected.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace durable_session_repository_detail

std::vector<std::string> live_repository_paths(const agents::LiveSessionRecord& record) {
  std::vector<std::string> paths{record.project_path};
  // With both set, only the workspace is listed, so the result holds at most two paths.
  if (record.workspace_path) {
    paths.push_back(*record.workspace_path);
  } else if (record.worktree_path) {
    paths.push_back(*record.worktree_path);
  }
  return paths;
}

Result<void, std::string> guard_durable_session_repository(storage::Database& database, const std::string& session_id,
                                                           std::optional<std::vector<std::string>> registered) {
  using namespace durable_session_repository_detail;
  QZ_TRY_VOID(merge_integration::guard_session_mutation(database, session_id));
  std::vector<std::string> paths;
  // An engaged but empty list still counts as registered: no path is checked and the stored row is
  // not read.
  if (registered) {
    paths = std::move(*registered);
  } else {
    QZ_TRY(paths, stored_repository_paths(database, session_id));
  }
  for (const auto& path : checked_order(std::move(paths))) {
    QZ_TRY_VOID(merge_integration::guard_repository_mutation(database, path));
  }
  return {};
}

Result<void, std::string> judge_durable_session_repository(
    const Result<std::optional<std::string>>& session_owner,
    const Result<std::vector<storage::ActiveMergeIntegrationEntry>>& active_runs, const std::string& session_id,
    std::vector<std::string> registered) {
  using durable_session_repository_detail::checked_order;
  QZ_TRY_VOID(merge_integration::refuse_owned_session(session_owner, session_id));
  for (const auto& path : checked_order(std::move(registered))) {
    QZ_TRY_VOID(merge_integration::refuse_owned_repository(active_runs, path));
  }
  return {};
}

boost::asio::awaitable<Result<void, std::string>> resolve_durable_session_repository(
    storage::Database& database, agents::LiveSessions& live_sessions, agents::HiddenRepositoryWriters& hidden_writers,
    std::string session_id) {
  using namespace durable_session_repository_detail;
  // The registries are only read, so looking them up before the session
  // guard changes no answer; the guard and the paths then take one trip to
  // the blocking pool.
  std::optional<std::vector<std::string>> registered;
  {
    // The inner scope releases the live table before the co_await below, so its lock is not held
    // across a suspension.
    auto records = live_sessions.lock();
    if (auto record = records->find(session_id); record != records->end()) {
      registered = live_repository_paths(record->second);
    }
  }
  if (!registered) {
    auto writers = co_await hidden_writers.lock();
    if (auto writer = writers->find(session_id); writer != writers->end()) {
      registered = std::vector<std::string>{writer->second};
    }
  }
  // The id and the paths are copied into the task, while the database is only referenced and must
  // outlive it.
  auto check = [&database, session_id, registered] {
    return guard_durable_session_repository(database, session_id, registered);
  };
  auto checked = co_await rt::run_blocking(std::move(check));
  // This is a failure of the pool run itself; a guard's refusal arrives inside the value and is
  // passed on without this prefix.
  if (!checked.has_value()) co_return fail(std::string(kResolveFailure) + checked.error().display());
  co_return std::move(*checked);
}

}  // namespace qz::merge_integration
