/*
 * Carries out the project-context commands as coroutines that push identification, git and store
 * work onto the blocking pool and then shape the result. Two failure layers run through them: the
 * outer result says whether the pooled work ran, the inner one what it decided. Activation
 * registers a scope before its status is read, while release and deletion undo that in a fixed
 * order: queued jobs go first, then the running task, then the remembered state. Deletion also
 * holds the store handles until the tasks have stopped, and removes the folder last.
 */
#include "project_context/manager_operations.hpp"

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>

#include "core/runtime/blocking_pool.hpp"
#include "project_context/evidence/git/live_git_state.hpp"
#include "project_context/model/context_scope.hpp"
#include "project_context/scope_activation.hpp"
#include "project_context/store/scope_queries.hpp"
#include "project_context/store/store_recovery.hpp"

namespace qz::project_context {

namespace {

constexpr std::chrono::seconds kStatusGitLimit{2};
constexpr std::uint32_t kDiagnosticsJobLimit = 20;

// An empty text counts as blank, because all_of is true for an empty range. The cast matters:
// isspace is undefined for negative char values, which bytes of non-ASCII paths can have.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// Stands in when the manager has no record of a scope, so the readers below can copy its fields
// without a check.
ScopeStatus unregistered_status() { return ScopeStatus{}; }

// Fills the record in stages and returns at the first that rules out the rest. Later stages
// overwrite earlier values: store counts replace the entry's counts, and the live git answer
// replaces the scope's is_git.
ProjectContextStatus read_status_blocking(ContextManager& manager, const std::string& project_path,
                                          const std::optional<std::string>& workspace_path) {
  ProjectContextStatus status;
  auto scope = is_blank(project_path) ? Result<ContextScope, ProjectContextError>(fail(
                                            ProjectContextError::identity("empty path cannot be identified")))
                                      : identify_context_scope(project_path, workspace_path);
  // With no identified scope to quote, the caller's own paths are echoed. A missing workspace
  // falls back to the project path.
  if (!scope.has_value()) {
    status.project_path = project_path;
    status.workspace_path = workspace_path.value_or(project_path);
    status.state = IndexState::kUnavailable;
    status.last_error_class = ProjectContextErrorKind::kIdentity;
    return status;
  }
  status.project_key = scope->project_key;
  status.workspace_key = scope->workspace_key;
  status.project_path = scope->project_path;
  status.workspace_path = scope->workspace_path;
  status.is_git = scope->is_git;
  const auto config = manager.current_context_config();
  // Tested after identification, so a switched-off status still carries keys and paths, while
  // counts, branch and sources keep their defaults.
  if (!config.enabled) {
    status.state = IndexState::kOff;
    return status;
  }
  const ScopeStatus entry =
      manager.read_scope_status(scope->project_key, scope->workspace_key).value_or(unregistered_status());
  status.indexed_files = entry.indexed_files;
  status.claim_count = entry.claim_count;
  auto store = manager.lookup_scope_entry(scope->project_key, scope->workspace_key);
  if (store) {
    // The open store is asked directly, so these counts win over those in the entry. Without a
    // store the entry's counts stand and the generation keeps its default.
    const auto counts = count_scope_index(*store, scope->project_key, scope->workspace_key);
    status.indexed_files = counts.indexed_files;
    status.claim_count = counts.live_claims;
    status.index_generation = read_store_index_generation(*store);
  }
  LiveGitRequest request = live_git_request(*scope);
  // Has to follow the store read above, because the git request carries the generation found
  // there.
  request.index_generation = status.index_generation;
  request.limit = kStatusGitLimit;
  const auto live = read_live_git_state(request);
  status.branch = live.branch;
  status.head = live.head;
  status.is_git = live.is_git;
  if (store) {
    status.usage_30d = read_usage_30d(*store, scope->project_key);
    status.disk_bytes = store_disk_bytes(*store);
  }
  // Lists just the ids of unhealthy sources. With sources a (healthy) and b (not),
  // degraded_sources holds b while sources keeps both.
  for (const auto& source : entry.sources) {
    if (!source.healthy) status.degraded_sources.push_back(source.id);
  }
  status.sources = entry.sources;
  status.coverage = entry.coverage;
  status.state = entry.state;
  status.last_success_at = entry.last_success_at;
  status.last_error_class = entry.last_error_class;
  return status;
}

// A blank or unidentifiable path is not an error here: scope stays empty, the scope-bound fields
// keep their defaults, and the manager's metrics are still reported.
ProjectContextDiagnostics read_diagnostics_blocking(ContextManager& manager, const std::string& project_path,
                                                    const std::optional<std::string>& workspace_path) {
  ProjectContextDiagnostics diagnostics;
  std::optional<ContextScope> scope;
  if (!is_blank(project_path)) {
    if (auto identified = identify_context_scope(project_path, workspace_path); identified.has_value()) {
      scope = std::move(identified).value();
    }
  }
  if (scope) {
    diagnostics.project_key = scope->project_key;
    diagnostics.workspace_key = scope->workspace_key;
    const ScopeStatus entry =
        manager.read_scope_status(scope->project_key, scope->workspace_key).value_or(unregistered_status());
    auto store = manager.lookup_scope_entry(scope->project_key, scope->workspace_key);
    // The path comes from the open store if there is one, else from the manager's configured root,
    // else from the default folder. The last two name where the file belongs, whether or not it
    // exists, and with no default folder the path stays empty.
    if (store) {
      diagnostics.database_path = store->path();
      diagnostics.jobs = read_recent_jobs(*store, scope->project_key, kDiagnosticsJobLimit);
      diagnostics.corruption_history = store->notes();
      diagnostics.disk_bytes = store_disk_bytes(*store);
    } else if (manager.store_root()) {
      diagnostics.database_path = (*manager.store_root() / scope->project_key / kStoreFileName).string();
    } else if (auto folder = context_store_path(scope->project_key)) {
      diagnostics.database_path = (*folder / kStoreFileName).string();
    }
    diagnostics.sources = entry.sources;
    // The strongest capability wins, so the order of the tests matters: with semantic and syntax
    // both set this gives kSemantic, with neither kGeneric.
    diagnostics.capability_mode = entry.coverage.semantic ? SourceCapability::kSemantic
                                  : entry.coverage.syntax ? SourceCapability::kSyntax
                                                          : SourceCapability::kGeneric;
  }
  diagnostics.last_compile_latency_ms = manager.metrics.last_compile_latency_ms();
  diagnostics.last_abstention = manager.metrics.read_last_abstention();
  return diagnostics;
}

}  // namespace

boost::asio::awaitable<ProjectContextStatus> read_context_status(std::shared_ptr<ContextManager> manager,
                                                                 std::string project_path,
                                                                 std::optional<std::string> workspace_path) {
  // The paths are copied into the work, not moved, because the failure branch below still needs
  // them.
  auto read = [manager, project_path, workspace_path] {
    return read_status_blocking(*manager, project_path, workspace_path);
  };
  auto status = co_await rt::run_blocking(std::move(read));
  // The read itself returns a plain status, so an error here means that running it failed. It is
  // turned into a status as well, and callers have one shape to handle.
  if (!status.has_value()) {
    ProjectContextStatus failed;
    failed.project_path = project_path;
    failed.workspace_path = workspace_path.value_or(project_path);
    failed.state = IndexState::kUnavailable;
    failed.last_error_class = ProjectContextErrorKind::kPanic;
    co_return failed;
  }
  co_return std::move(status).value();
}

boost::asio::awaitable<ProjectContextDiagnostics> read_context_diagnostics(std::shared_ptr<ContextManager> manager,
                                                                           std::string project_path,
                                                                           std::optional<std::string> workspace_path) {
  auto read = [manager, project_path, workspace_path] {
    return read_diagnostics_blocking(*manager, project_path, workspace_path);
  };
  auto diagnostics = co_await rt::run_blocking(std::move(read));
  if (!diagnostics.has_value()) co_return ProjectContextDiagnostics{};
  co_return std::move(diagnostics).value();
}

boost::asio::awaitable<Result<std::string, ProjectContextError>> schedule_context_update(
    std::shared_ptr<ContextManager> manager, std::string project_path, std::optional<std::string> workspace_path,
    TriggerReason reason) {
  // Taken here because the work below runs on the pool: the scope's engine is to be given this
  // coroutine's executor, not a pool thread.
  const auto executor = co_await boost::asio::this_coro::executor;
  auto schedule = [manager, project_path, workspace_path, reason,
                   executor]() -> Result<std::string, ProjectContextError> {
    // The switch is tested before the path, so a blank path with project context off gives
    // "disabled" rather than an error.
    if (!manager->current_context_config().enabled) return std::string("disabled");
    if (is_blank(project_path)) return fail(ProjectContextError::invalid_path("project path is empty"));
    QZ_TRY(auto scope, identify_context_scope(project_path, workspace_path));
    // The job is queued before the engine is started. When the queue refuses it, the call fails
    // and no engine is started for its sake.
    auto job_id = manager->jobs.push(new_context_job(reason, scope.workspace_key, {}, JobClock::now()));
    if (!job_id) return fail(ProjectContextError::provider("scheduler", "bounded work queue is full"));
    (void)activate_scope_engine(manager, scope, executor);
    return *job_id;
  };
  auto scheduled = co_await rt::run_blocking(std::move(schedule));
  // A failure to run the work becomes a storage error, while errors the work returned itself pass
  // through unchanged on the next line.
  if (!scheduled.has_value()) co_return fail(ProjectContextError::storage(scheduled.error().display()));
  co_return std::move(scheduled).value();
}

boost::asio::awaitable<Result<ProjectContextStatus, ProjectContextError>> activate_context_project(
    std::shared_ptr<ContextManager> manager, shell::ApplicationHandle app, std::string project_path,
    std::optional<std::string> workspace_path) {
  manager->offer_app_handle(app);
  const auto executor = co_await boost::asio::this_coro::executor;
  auto activate = [manager, project_path, workspace_path, executor]() -> Result<void, ProjectContextError> {
    QZ_TRY(auto scope, identify_context_scope(project_path, workspace_path));
    (void)manager->acquire_registry_entry(scope);
    // A cancelled manager still registers the scope above but starts no engine, so no new task
    // begins during shutdown.
    if (!manager->cancel.is_cancelled() && manager->current_context_config().enabled) {
      (void)activate_scope_engine(manager, scope, executor);
    }
    return {};
  };
  auto activated = co_await rt::run_blocking(std::move(activate));
  if (!activated.has_value()) co_return fail(ProjectContextError::storage(activated.error().display()));
  if (!activated->has_value()) co_return fail(std::move(*activated).error());
  // Read last, so that the status sees the entry just registered. If this read fails the call
  // still succeeds, with a status of kUnavailable, and the activation stays taken.
  co_return co_await read_context_status(manager, std::move(project_path), std::move(workspace_path));
}

boost::asio::awaitable<void> release_context_project(std::shared_ptr<ContextManager> manager, std::string project_path,
                                                     std::optional<std::string> workspace_path) {
  auto identify = [project_path, workspace_path] { return identify_context_scope(project_path, workspace_path); };
  auto scope = co_await rt::run_blocking(std::move(identify));
  // The first test covers the pooled run, the second the identification. Both must hold before the
  // double dereference below.
  if (!scope.has_value() || !scope->has_value()) co_return;
  const ContextScope& identified = **scope;
  // With two activations of one scope, the first release ends here and the second goes on to the
  // teardown.
  if (!manager->release_registry_entry(identified.project_key, identified.workspace_key)) co_return;
  (void)manager->jobs.purge_scope(identified.workspace_key);
  // The task must have stopped before the memory is forgotten, since the running task keeps its
  // live change state there and could write it back.
  co_await stop_scope_task(*manager, identified.registry_key());
  manager->memory.forget_scope(identified.workspace_key, identified.registry_key());
}

boost::asio::awaitable<Result<StoreDeletion, ProjectContextError>> delete_project_local_data(
    std::shared_ptr<ContextManager> manager, std::string project_path) {
  // Identified without a workspace, since the deletion is for the project. The other workspaces
  // are gathered from the registry below.
  auto identify = [project_path] { return identify_context_scope(project_path, std::nullopt); };
  auto scope = co_await rt::run_blocking(std::move(identify));
  if (!scope.has_value()) co_return fail(ProjectContextError::storage(scope.error().display()));
  if (!scope->has_value()) co_return fail(std::move(*scope).error());
  const ContextScope identified = **scope;

  // Every scope of the project: its entry goes (cancelling it), its task
  // stops, its jobs are purged and its handle is released before any file is
  // touched.
  std::vector<std::string> workspaces;
  // Must run before remove_project_entries, which takes away the entries this list is read from.
  for (const auto& entry : manager->list_registry_entries()) {
    if (entry.scope.project_key == identified.project_key) workspaces.push_back(entry.scope.workspace_key);
  }
  std::vector<std::shared_ptr<ContextStore>> handles = manager->take_project_store_handles(identified.project_key);
  (void)manager->remove_project_entries(identified.project_key);
  for (const auto& workspace : workspaces) {
    (void)manager->jobs.purge_scope(workspace);
    // The list holds workspace keys alone, so the task's key is joined by hand: project p and
    // workspace w give "p:w".
    co_await stop_scope_task(*manager, identified.project_key + ":" + workspace);
    manager->memory.forget_scope(workspace, identified.project_key + ":" + workspace);
  }
  (void)manager->jobs.purge_scope(identified.workspace_key);
  // The scope identified from the project path is torn down even if it had no registry entry. If
  // it was in the list, this repeats the steps for it.
  co_await stop_scope_task(*manager, identified.registry_key());
  manager->memory.forget_scope(identified.workspace_key, identified.registry_key());
  // A shared store lives until its last owner lets go, so the handles held here must go before the
  // folder does.
  handles.clear();

  // Picks the folder by the same rule as the diagnostics: under the configured root if there is
  // one, else the default place for the key.
  auto remove = [manager, key = identified.project_key]() -> Result<StoreDeletion, ProjectContextError> {
    if (manager->store_root()) return delete_store_dir_at(*manager->store_root() / key);
    return delete_scope_store(key);
  };
  auto removed = co_await rt::run_blocking(std::move(remove));
  if (!removed.has_value()) co_return fail(ProjectContextError::storage(removed.error().display()));
  co_return std::move(removed).value();
}

}  // namespace qz::project_context
