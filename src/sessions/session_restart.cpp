/*
 * Gives a live session that has no agent process a new one. restart_session_agent copies what it
 * needs from the record, refuses a session that already has a handle, finds the CLI, picks the
 * conversation to resume, reads the start choices on the blocking pool, takes the project-context
 * lease and starts the agent. settle_started_agent then applies remembered choices and registers
 * the handle. The checks that can refuse run before the lease is taken, so only a failed start or
 * settling has to give it back. Failures travel as text in the Result.
 */
#include "sessions/session_restart.hpp"

#include <fmt/core.h>

#include "agents/agent_adapter.hpp"
#include "agents/agent_spawn_config.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "project_context/session_leases.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "sessions/abort_safe_teardown.hpp"
#include "sessions/session_request_rules.hpp"
#include "sessions/session_status.hpp"
#include "sessions/start_provisioning.hpp"
#include "sessions/worktree_policy_text.hpp"
#include "settings/project_mcp_allowlist.hpp"
#include "settings/settings_store.hpp"
#include "storage/database.hpp"
#include "storage/records/session_lookups.hpp"
#include "storage/records/session_updates.hpp"
#include "storage/records/session_writes.hpp"
#include "worktree/share/share_project_dependencies.hpp"

namespace qz::sessions {
namespace session_restart_detail {

constexpr const char* kRestartLogTarget = "quillarbor_lib::commands::session";

// What the restart reads of the live record.
struct RestartTarget {
  // These are copies, so the record lock can be released before the coroutine first suspends.
  std::string name;
  std::string project_path;
  std::optional<std::string> workspace_path;
  std::string isolation;
  agents::AgentId agent = agents::AgentId::kClaudeCode;
};

// The model and effort the start asks for, and the instruction text the
// start appends.
struct StartChoices {
  // Filled only for OpenCode; restart_config passes no model for other agents.
  std::optional<std::string> model;
  // Begins as the agent's default; only an OpenCode session's stored effort replaces it.
  std::optional<std::string> effort;
  std::optional<std::string> policy_text;  // the isolated worktree's dependency policy
  std::optional<std::vector<std::string>> mcp_allowlist;
};

// What the session's project-context lease gives the start: its tool
// server and instruction text, and whether this restart took the lease (so
// a failed start gives back only what it took).
struct ContextLease {
  std::vector<agents::InternalMcpServer> servers;
  std::optional<std::string> instructions;
  bool newly_acquired = false;
};

// Absent, empty and white-space-only ids all count as no id. The presence test must come first,
// because the blank test dereferences the optional.
bool is_usable_id(const std::optional<std::string>& id) { return id && !is_blank(*id); }

// Finds the record and copies it under one lock, so the checked status and the copied fields
// belong to the same moment.
Result<RestartTarget, std::string> admit_restart(agents::AppState& state, const SessionRestartRequest& request) {
  auto records = state.live_sessions.lock();
  const auto found = records->find(request.session_id);
  if (found == records->end()) return fail(std::string("Session not found"));
  const auto& record = found->second;
  // The cast goes through the number, so both enums must number their states alike. Reordering one
  // of them would silently change which sessions may restart.
  const auto status = static_cast<sessions::SessionStatus>(static_cast<int>(record.status));
  QZ_TRY_VOID(sessions::check_session_restart_status(status, request.handover_restore));
  return RestartTarget{record.name, record.project_path, record.workspace_path, record.isolation, record.agent_id};
}

// The caller's id, else (when asked to) the id the agent last reported,
// else the stored one; a failed read is logged and counts as none.
boost::asio::awaitable<std::optional<std::string>> choose_conversation(agents::AppState& state,
                                                                       const SessionRestartRequest& request) {
  if (is_usable_id(request.cli_session_id)) co_return request.cli_session_id;
  if (!request.look_up_cli_session_id) co_return std::nullopt;
  {
    // The inner scope drops this lock before the database read below suspends the coroutine.
    auto ids = state.cli_session_ids.lock();
    // A blank reported id is passed over, so the stored one still gets its chance.
    if (auto found = ids->find(request.session_id); found != ids->end() && !is_blank(found->second)) {
      co_return found->second;
    }
  }
  // The job owns a shared pointer to the database and a copy of the id, so it borrows nothing from
  // this coroutine while it runs on the pool.
  auto read = [database = state.database, id = request.session_id] { return storage::get_cli_session_id(*database, id); };
  auto joined = co_await rt::run_blocking(std::move(read));
  std::string error;
  // Failure has two layers: the outer result tells whether the pool job ran, the inner one whether
  // the query worked. Both end in the same warning.
  if (!joined.has_value()) {
    error = joined.error().display();
  } else if (!joined->has_value()) {
    error = joined->error().display();
  } else if (is_usable_id(**joined)) {
    // The three dereferences peel off the pool result, the storage result and the optional id, in
    // that order.
    co_return ***joined;
  } else {
    // A read that worked but found no usable id is an ordinary outcome and skips the warning.
    co_return std::nullopt;
  }
  QZ_LOG_WARN(kRestartLogTarget, "[resume_session_process] DB cli_session_id lookup failed for {}: {}",
              request.session_id, error);
  co_return std::nullopt;
}

// Model and effort (an OpenCode session keeps its stored choices), the
// workspace policy text and the project's MCP allow-list. Blocking.
Result<StartChoices, std::string> read_start_choices(const std::shared_ptr<storage::Database>& database,
                                                     const std::string& session_id, const RestartTarget& target) {
  StartChoices choices;
  const auto default_effort = agents::default_effort_for_agent(target.agent);
  choices.effort = default_effort;
  if (target.agent == agents::AgentId::kOpenCode) {
    auto stored = storage::get_session_runtime_config(*database, session_id);
    if (!stored.has_value()) return fail(stored.error().display());
    // A missing row ends the restart here, while in choose_conversation a missing id merely means
    // there is nothing to resume.
    if (!*stored) return fail(std::string("Cannot resume OpenCode because its durable session row is missing"));
    // Runs only when the stored row has no model, so a session with its own model never loads the
    // settings for it.
    const sessions::SelectedModelLoader load_selected_model = []() -> Result<std::optional<std::string>, std::string> {
      QZ_TRY(auto loaded, settings::load_app_settings());
      return std::move(loaded.opencode.selected_model);
    };
    choices.model = sessions::resolve_opencode_session_model(target.agent, (*stored)->model, load_selected_model);
    if ((*stored)->reasoning_effort) choices.effort = (*stored)->reasoning_effort;
  }
  // Both conditions are needed: a session with a workspace path but another isolation gets neither
  // the shared dependencies nor the policy text.
  if (target.workspace_path && target.isolation == "worktree") {
    // The policy the text describes is applied first, as a start does: the
    // project's node_modules linked in when the manifests match, missing
    // environment files provided.
    worktree::share_project_dependencies(target.project_path, *target.workspace_path);
    choices.policy_text = sessions::isolated_worktree_policy_text(target.project_path, *target.workspace_path);
  }
  // Looked up by the project path even when the agent will work in a worktree.
  choices.mcp_allowlist = settings::load_project_mcp_allowlist(target.project_path);
  return choices;
}

// The session's lease on its project context, taken once the restart's own
// checks have passed; a session that already holds one keeps it. Never
// fails: without project context, or with a refused lease, the agent starts
// without its tools.
boost::asio::awaitable<ContextLease> take_context_lease(shell::ApplicationHandle app, agents::AppState& state,
                                                        const std::string& session_id, const RestartTarget& target) {
  ContextLease lease;
  // The empty lease has newly_acquired false, so give_back_context_lease later does nothing for
  // it.
  if (!state.project_context) co_return lease;
  auto acquire = project_context::acquire_session_context_lease(
      state.project_context, {.app = std::move(app),
                              .session_id = session_id,
                              .project_path = target.project_path,
                              .workspace_path = target.workspace_path,
                              .agent_id = std::string(agents::agent_id_code(target.agent)),
                              .bridge = state.context_bridge});
  project_context::SessionContextSetup setup = co_await std::move(acquire);
  for (auto& server : setup.servers) lease.servers.push_back({std::move(server.name), std::move(server.url)});
  // The engine is told of the session only when there are instructions to append; tool servers
  // alone do not cause it.
  if (setup.instructions && state.prompt_context_engine) {
    project_context::remember_context_session(*state.prompt_context_engine, session_id);
  }
  lease.instructions = std::move(setup.instructions);
  lease.newly_acquired = setup.newly_acquired;
  co_return lease;
}

// A start that did not complete gives back the lease it took, and with it
// the tool capability the lease issued: no agent holds that URL any more.
boost::asio::awaitable<void> give_back_context_lease(agents::AppState& state, const std::string& session_id,
                                                     const ContextLease& lease) {
  // A lease the session held before this restart stays in place even though the start failed.
  if (!lease.newly_acquired || !state.project_context) co_return;
  // The capability is revoked before the lease that issued it is released.
  if (state.context_bridge) {
    auto revoke = project_context::revoke_session_tool_capabilities(*state.context_bridge, session_id);
    co_await std::move(revoke);
  }
  // The release result is discarded, so the error of the failed start remains the one the caller
  // reports.
  auto release = project_context::release_session_context(state.project_context, session_id);
  (void)co_await std::move(release);
  // Undoes the remembering in take_context_lease. It runs whether or not the lease had brought
  // instructions.
  if (state.prompt_context_engine) project_context::forget_context_session(*state.prompt_context_engine, session_id);
}

// Choices and lease are taken by value because their parts are moved into the config; the caller
// must save whatever it needs from them beforehand.
agents::AgentSpawnConfig restart_config(const SessionRestartRequest& request, const RestartTarget& target,
                                        StartChoices choices, ContextLease lease,
                                        std::optional<std::string> conversation) {
  agents::AgentSpawnConfig config;
  config.session_id = request.session_id;
  // The names cross over here. With project "/p" and worktree "/w", workspace_path becomes "/p"
  // and working_dir "/w"; without a worktree, working_dir stays absent.
  config.workspace_path = target.project_path;
  config.working_dir = target.workspace_path;
  config.cli_session_name = target.name;
  config.model = target.agent == agents::AgentId::kOpenCode ? std::move(choices.model) : std::nullopt;
  config.effort = std::move(choices.effort);
  // The caller's instructions travel as the system prompt, apart from the lease and policy texts,
  // which are composed into additional_instructions.
  config.system_prompt = request.additional_instructions;
  config.additional_instructions = sessions::compose_start_context(lease.instructions, choices.policy_text);
  config.internal_mcp_servers = std::move(lease.servers);
  // When no conversation was found this stays absent, and the config names nothing to resume.
  config.resume_cli_session_id = std::move(conversation);
  config.mcp_allowlist = std::move(choices.mcp_allowlist);
  config.exact_resume = request.exact_resume;
  config.response_only = false;
  return config;
}

// The session's remembered Codex choices on the new agent: the multi-agent
// switch when it was on, the service tier whenever the session has an entry
// (also one asking for no tier).
boost::asio::awaitable<Result<void, std::string>> reapply_codex_choices(agents::AppState& state,
                                                                        const std::string& session_id,
                                                                        agents::AgentSession& agent) {
  // The lock is a temporary that ends with this statement, so it is not held while the agent is
  // awaited below.
  const bool multi_agent = state.codex_multi_agent_sessions.lock()->contains(session_id);
  // The outer optional tells whether the session has an entry, the inner one which tier it asks
  // for. No entry skips the call below; an entry holding no tier still makes it, passing nullopt.
  std::optional<std::optional<std::string>> tier;
  {
    auto tiers = state.codex_service_tiers.lock();
    if (auto found = tiers->find(session_id); found != tiers->end()) tier = found->second;
  }
  if (multi_agent) {
    auto applied = co_await agent.set_codex_multi_agent(true);
    // Returning here leaves the tier unapplied. The caller stops the agent on any error, so a
    // half-configured one is not registered.
    if (!applied) co_return fail(applied.error().display());
  }
  if (tier) {
    auto applied = co_await agent.set_codex_service_tier(std::move(*tier));
    if (!applied) co_return fail(applied.error().display());
  }
  co_return Result<void, std::string>{};
}

// The row of a restored handover source is "connected" again. Blocking.
Result<void, std::string> mark_restored_row_connected(const std::shared_ptr<storage::Database>& database,
                                                      const std::string& session_id) {
  auto written = storage::update_session_lifecycle(*database, session_id, "connected", true);
  if (!written.has_value()) return fail(written.error().display());
  return {};
}

// The settings of a started agent, then its registration; a failure stops
// the new agent again.
boost::asio::awaitable<Result<void, std::string>> settle_started_agent(agents::AppState& state,
                                                                       const SessionRestartRequest& request,
                                                                       agents::AgentId agent_id,
                                                                       agents::AgentHandle agent) {
  // Starts as success, so an agent that is not Codex and not a handover restore goes straight to
  // registration.
  Result<void, std::string> settled{};
  if (agent_id == agents::AgentId::kCodex) {
    auto reapply = reapply_codex_choices(state, request.session_id, *agent);
    settled = co_await std::move(reapply);
  }
  // Skipped once the Codex choices have failed, so the row is not marked connected for an agent
  // about to be stopped.
  if (settled.has_value() && request.handover_restore) {
    auto mark = [database = state.database, id = request.session_id] { return mark_restored_row_connected(database, id); };
    auto joined = co_await rt::run_blocking(std::move(mark));
    // Flattens the pool's failure and the storage failure into one result.
    settled = joined.has_value() ? std::move(*joined) : fail(joined.error().display());
  }
  // The handle is not in live_agents yet, so it is moved into the teardown task. Awaiting that
  // task means the agent's teardown has been waited for before the caller revokes its tool
  // capability.
  if (!settled.has_value()) {
    auto teardown = sessions::spawn_agent_teardown_task(request.session_id, std::move(agent));
    (void)co_await std::move(teardown);
    co_return settled;
  }
  {
    // The handle is stored before the status turns to connected. The scope releases this lock
    // before the records lock is taken, so the two are not held together.
    auto agents_table = co_await state.live_agents.lock();
    (*agents_table)[request.session_id] = std::move(agent);
  }
  auto records = state.live_sessions.lock();
  // The record is looked up afresh, since admit_restart kept only copies and the table may have
  // changed during the awaits.
  if (auto found = records->find(request.session_id); found != records->end()) {
    found->second.status = agents::LiveSessionStatus::kConnected;
  }
  co_return Result<void, std::string>{};
}

}  // namespace session_restart_detail

// The request is taken by value, so the coroutine frame owns it and the references handed to the
// awaited helpers stay valid across suspensions.
boost::asio::awaitable<Result<void, std::string>> restart_session_agent(shell::ApplicationHandle app,
                                                                        agents::AppState& state,
                                                                        SessionRestartRequest request) {
  using namespace session_restart_detail;
  QZ_CO_TRY(auto target, admit_restart(state, request));
  {
    // The scope frees the table before the CLI search; settle_started_agent locks the same table
    // again later.
    auto agents_table = co_await state.live_agents.lock();
    if (agents_table->contains(request.session_id)) co_return fail(std::string("Session already has a process handle"));
  }
  const auto adapter = agents::adapter_for(target.agent);
  if (!adapter) co_return fail(agents::adapter_not_registered_message(target.agent));
  auto located = co_await adapter->locate_cli();
  if (!located) co_return fail(located.error().display());
  auto conversation = co_await choose_conversation(state, request);
  // An ordinary restart may go on without a conversation. A handover restore may not, because it
  // has to return to the source's own conversation.
  if (request.handover_restore && !conversation) {
    co_return fail(std::string("Cannot safely restore the handover source without its CLI conversation id"));
  }
  // Without an approval broker the port stays absent and the start still goes ahead.
  std::optional<std::uint16_t> approval_port;
  if (state.approval_broker) approval_port = state.approval_broker->approval_port();
  // Captures copies, including the target, because the job runs on the blocking pool while this
  // coroutine still needs its own.
  auto read_choices = [database = state.database, id = request.session_id, target] {
    return read_start_choices(database, id, target);
  };
  auto joined = co_await rt::run_blocking(std::move(read_choices));
  if (!joined.has_value()) co_return fail(joined.error().display());
  // The pool's own failure was handled above; this unwraps what read_start_choices returned. No
  // lease is held yet, so an error can return directly.
  QZ_CO_TRY(auto choices, std::move(*joined));
  // Passes a copy of app, since the original is moved into start_session below.
  auto leasing = take_context_lease(app, state, request.session_id, target);
  ContextLease lease = co_await std::move(leasing);
  // Keeps only the flag that give_back_context_lease reads, because the lease itself is moved into
  // the config on the next line.
  const ContextLease taken{.servers = {}, .instructions = {}, .newly_acquired = lease.newly_acquired};
  auto config = restart_config(request, target, std::move(choices), std::move(lease), std::move(conversation));
  auto start = adapter->start_session(std::move(app), std::move(*located), approval_port, std::move(config));
  auto started = co_await std::move(start);
  Result<void, std::string> restarted;
  if (!started) {
    restarted = fail(started.error().display());
  } else {
    auto settle = settle_started_agent(state, request, target.agent, std::move(*started));
    restarted = co_await std::move(settle);
  }
  // The one place that gives the lease back, for a start that was refused and for an agent that
  // could not be settled. The original error is then returned unchanged.
  if (!restarted.has_value()) co_await give_back_context_lease(state, request.session_id, taken);
  co_return restarted;
}

}  // namespace qz::sessions
