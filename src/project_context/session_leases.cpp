/*
 * Ties a session to one workspace scope and undoes that when the session ends. Acquiring
 * identifies the scope, takes the lease, binds the session, starts the scope's engine if the
 * feature is enabled, and then asks the bridge for a tool server. A refusal is logged and yields
 * an empty setup, so the session starts without project context. Releasing removes the lease first
 * and tears the scope down only if the registry entry went with it.
 */
#include "project_context/session_leases.hpp"

#include <boost/asio/this_coro.hpp>

#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/scope_activation.hpp"
#include "project_context/tools/context_bridge_slot.hpp"

namespace qz::project_context {

// Without a server the setup stays empty, instructions included, since there would be no tools for
// them to describe. With a server but the feature disabled, the server is passed on without
// instructions.
SessionContextSetup build_session_context_setup(std::optional<ContextServerEntry> server, bool enabled) {
  if (!server) return {};
  SessionContextSetup setup;
  setup.servers.push_back(std::move(*server));
  if (enabled) setup.instructions = std::string(kContextToolInstructions);
  return setup;
}

// Lookup and erase share one lock, so of two concurrent releases of a session just one gets the
// scope and goes on to give up the registry reference.
std::optional<ContextScope> SessionLeaseTable::remove(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  const auto found = leases_.find(session_id);
  if (found == leases_.end()) return std::nullopt;
  ContextScope scope = std::move(found->second);
  leases_.erase(found);
  return scope;
}

// Returns a copy, because the entry may be removed as soon as the lock is free.
std::optional<ContextScope> SessionLeaseTable::find(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  const auto found = leases_.find(session_id);
  if (found == leases_.end()) return std::nullopt;
  return found->second;
}

void drop_session_state(ContextManager& manager, std::string_view session_id) {
  manager.session_phases.drop(session_id);
  manager.session_scopes.drop(session_id);
  for (const auto& packet_id : manager.deliveries.drop_session(session_id)) {
    manager.metrics.drop_citation_states(packet_id + "\n");
  }
}

boost::asio::awaitable<SessionContextSetup> acquire_session_context_lease(std::shared_ptr<ContextManager> manager,
                                                                          SessionLeaseRequest request) {
  const auto refuse = [&](const ProjectContextError& error) {
    QZ_LOG_WARN(kSessionLeaseLogTarget,
                "[project-context] session {} could not take a workspace lease ({}); starting without project "
                "context",
                request.session_id, error.display());
    return SessionContextSetup{};
  };
  if (is_blank(request.session_id)) co_return refuse(ProjectContextError::invalid_path("empty session id"));
  // Comes before the path check, so a session refused for an empty project path has still offered
  // its handle.
  if (request.app) manager->offer_app_handle(*request.app);
  if (is_blank(request.project_path)) co_return refuse(ProjectContextError::invalid_path("project path is empty"));

  // Fetched here because the lambda below is no coroutine and cannot await it; the engine is
  // started on this executor, not on the pool.
  const auto executor = co_await boost::asio::this_coro::executor;
  struct Taken {
    ContextScope scope;
    bool newly_acquired = false;
    bool enabled = false;
  };
  auto take = [manager, request, executor]() -> Result<Taken, ProjectContextError> {
    QZ_TRY(auto scope, identify_context_scope(request.project_path, request.workspace_path));
    const auto taken = manager->session_leases.take(request.session_id, scope,
                                                    [&] { (void)manager->acquire_registry_entry(scope); });
    // Leaves before the bind below, so the session's earlier binding is not replaced.
    if (taken == SessionLeaseTable::Taken::kOtherScope) {
      return fail(ProjectContextError::identity("session workspace changed while its lease was active"));
    }
    manager->session_scopes.bind(request.session_id, scope);
    const bool enabled = manager->current_context_config().enabled;
    // With the feature disabled or the manager shutting down, the lease is still held and the
    // session bound, but no engine starts.
    if (enabled && !manager->cancel.is_cancelled()) (void)activate_scope_engine(manager, scope, executor);
    return Taken{std::move(scope), taken == SessionLeaseTable::Taken::kNew, enabled};
  };
  auto taken = co_await rt::run_blocking(std::move(take));
  // A failure of the pool call is booked as a storage error; errors from the lambda keep their own
  // kind.
  if (!taken) co_return refuse(ProjectContextError::storage(taken.error().display()));
  if (!taken->has_value()) co_return refuse(taken->error());
  const auto& [scope, newly_acquired, enabled] = **taken;
  std::optional<ContextServerEntry> server;
  if (request.bridge) {
    BridgeGrant grant{.session_id = request.session_id,
                      .project_key = scope.project_key,
                      .workspace_key = scope.workspace_key,
                      .project_path = request.project_path,
                      .workspace_path = request.workspace_path.value_or(request.project_path),
                      .agent_id = request.agent_id};
    server = co_await issue_session_tool_server(*request.bridge, std::move(grant));
  }
  QZ_LOG_INFO(kSessionLeaseLogTarget, "[project-context] session {} bound to project {} workspace {} ({})",
              request.session_id, scope.project_key, scope.workspace_key,
              newly_acquired ? "lease acquired" : "existing session lease");
  SessionContextSetup setup = build_session_context_setup(std::move(server), enabled);
  // Set afterwards because the setup is a default one when no server was issued, even though a
  // lease may just have been taken.
  setup.newly_acquired = newly_acquired;
  co_return setup;
}

// False means the session held no lease; its other state is dropped even then.
boost::asio::awaitable<bool> release_session_context(std::shared_ptr<ContextManager> manager,
                                                     std::string session_id) {
  std::optional<ContextScope> scope = manager->session_leases.remove(session_id);
  drop_session_state(*manager, session_id);
  if (!scope) co_return false;
  // On false the workspace's jobs, task and memory are left alone, and the result is still true
  // because this session's lease is gone.
  if (!manager->release_registry_entry(scope->project_key, scope->workspace_key)) co_return true;
  (void)manager->jobs.purge_scope(scope->workspace_key);
  // The running task writes live state into `memory`, so it is stopped before that state is
  // forgotten.
  co_await stop_scope_task(*manager, scope->registry_key());
  manager->memory.forget_scope(scope->workspace_key, scope->registry_key());
  co_return true;
}

}  // namespace qz::project_context
