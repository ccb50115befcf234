/*
 * Starts an ACP agent as a contained child process and opens a session on it. start_acp_agent
 * drives the path: it reads the ownership records, runs the gates and the plan, has the child
 * held, registered and released, then wires connection, monitor and permission bridge before the
 * open. Blocking steps go through rt::run_blocking while the coroutine waits. The agent's request
 * handler is made before the connection and the bridge exist, so it reaches both through slots
 * filled later. Once the child runs, a failure has to revoke the hook token and end the process
 * tree before the error is returned.
 */
#include "agents/acp/acp_spawn.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <unistd.h>

#include <system_error>

#include "agents/acp/acp_agent_requests.hpp"
#include "agents/acp/acp_child_environment.hpp"
#include "agents/acp/acp_events.hpp"
#include "agents/acp/acp_permissions.hpp"
#include "agents/acp/acp_session_open.hpp"
#include "agents/acp/acp_start_gates.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"
#include "agents/process/child_exit_watch.hpp"
#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "core/time/clock.hpp"
#include "platform/dirs/search_path.hpp"
#include "storage/records/managed_session_binding.hpp"

extern char** environ;

namespace qz::agents::acp {

namespace acp_spawn_detail {

constexpr std::string_view kAcpSpawnTarget = "quillarbor_lib::agents::acp";

using StartResult = Result<AgentHandle, AgentError>;

AgentError spawn_failed(std::string text) { return AgentError::spawn_failed(std::move(text)); }

// What the session's ownership records say.
struct Ownership {
  // Set by a marker or by a binding alone. `purpose` and `settled` come only from the marker, so a
  // session known just by its binding has no purpose and counts as not settled.
  bool managed = false;
  std::optional<std::string> purpose;
  bool settled = false;
  std::optional<approval_server::ReviewEventBinding> review;
};

// Asks the review look-up, then the marker, then the binding. An error from any of them stops the
// start rather than reading as "not managed"; otherwise an unreadable record would let a managed
// session start as an ordinary one, past the managed gates.
Result<Ownership, AgentError> read_ownership(AppState& state, const std::string& session_id,
                                             const ReviewEventLookup& review_lookup) {
  Ownership ownership;
  auto review = review_lookup(session_id);
  if (!review) return fail(spawn_failed("Could not verify private review policy: " + review.error()));
  ownership.review = std::move(*review);
  auto marker = storage::read_managed_session_marker(*state.database, session_id);
  if (!marker) {
    return fail(spawn_failed("Could not load orchestration ownership before OpenCode spawn: " +
                             marker.error().display()));
  }
  if (*marker) {
    ownership.managed = true;
    ownership.purpose = (*marker)->purpose;
    ownership.settled = (*marker)->settled;
    // The marker is enough, so the binding is looked up only for sessions without one.
    return ownership;
  }
  auto bound = storage::find_managed_session_binding(*state.database, session_id);
  if (!bound) {
    return fail(spawn_failed("Could not verify orchestration ownership before OpenCode spawn: " +
                             bound.error().display()));
  }
  ownership.managed = *bound;
  return ownership;
}

// The ownership gates and the start plan. Blocking.
Result<AcpStartPlan, AgentError> gate_and_plan(const AcpAgentDefinition& definition, const std::string& cli_path,
                                               const AgentSpawnConfig& config, const Ownership& ownership,
                                               std::optional<std::uint16_t> approval_port,
                                               std::optional<std::string> approval_token) {
  const bool private_review = ownership.review.has_value();
  if (private_review) {
    // The review tests run before the version gate and the plan, so a review with a refused
    // working directory or without a managed record stops before `cli_path` is used.
    QZ_TRY_VOID(check_private_review_cwd(ownership.review->snapshot_root, config.cwd()));
    if (!ownership.managed) return fail(spawn_failed("Live private review ownership has no durable managed-session marker"));
  }
  if (ownership.managed) {
    if (config.resume_cli_session_id) {
      return fail(spawn_failed("Managed OpenCode sessions cannot resume an ambient ACP session"));
    }
    if (auto gate = opencode_version_gate(cli_path); !gate) {
      return fail(spawn_failed("OpenCode managed version gate failed: " + gate.error()));
    }
  }
  AcpStartInput input;
  input.managed_purpose = ownership.purpose;
  input.cwd = config.cwd();
  input.options = AcpSpawnOptions{config.model, config.system_prompt, config.additional_instructions, config.effort};
  input.managed = ownership.managed;
  input.live_private_review = private_review;
  input.settled = ownership.settled;
  auto context = AcpPlanContext::from_process();
  // The token is issued for this one start, so it is added to the context by hand; it is empty
  // when none was issued.
  context.approval_token = std::move(approval_token);
  return plan_acp_session_start(definition, input, approval_port, config.session_id, context);
}

// Copies the entries into strings of its own, so the child's list does not depend on `environ`
// staying unchanged. The walk ends at the null entry that closes the array, and a null `environ`
// gives an empty list.
std::vector<std::string> process_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// What start_child hands back: the released child, the record and job that clean-up needs to end
// its tree, and the pipe ends, taken out of the child so that the connection can own them. A pipe
// may be empty; start_acp_agent tests stdin and stdout.
struct StartedChild {
  process::ChildProcess child;
  PersistedProcessRecord registration;
  ProcessJob job;
  fs::UniqueFd stdin_pipe;
  fs::UniqueFd stdout_pipe;
  fs::UniqueFd stderr_pipe;
};

// Held at its barrier, recorded, then released. Blocking.
Result<StartedChild, AgentError> start_child(const AcpAgentDefinition& definition, std::vector<std::string> argv,
                                             std::vector<std::string> env, const AgentSpawnConfig& config) {
  process::ContainedSpawnOptions spawn{.argv = std::move(argv),
                                       .env = std::move(env),
                                       .cwd = std::filesystem::path(config.cwd()),
                                       .stdin_mode = process::StdioMode::kPipe,
                                       .stdout_mode = process::StdioMode::kPipe,
                                       .stderr_mode = process::StdioMode::kPipe,
                                       .tree_mark = new_tree_mark()};
  auto held = process::spawn_held(spawn);
  if (!held) return fail(spawn_failed(fmt::format("{} acp: {}", definition.id, held.error().display())));
  // Registered while the child is still held, so there is no moment at which the program runs
  // without a record for crash recovery. Moving this after the release would open that gap.
  auto registration = register_spawned_child(*held, definition.process_kind, config.session_id, config.cwd());
  if (!registration) {
    return fail(spawn_failed(
        fmt::format("could not register {} acp child for crash recovery: {}", definition.id, registration.error())));
  }
  // The pid and the pipes are taken now because release() below consumes `held`.
  const pid_t leader = held->pid();
  auto stdin_pipe = held->take_stdin();
  auto stdout_pipe = held->take_stdout();
  auto stderr_pipe = held->take_stderr();
  auto child = std::move(*held).release();
  if (!child) {
    // The program is executed only at the release, so this is where a
    // program that cannot run fails its spawn; the child has been reaped.
    (void)retire_owned_process_record(*registration);
    return fail(spawn_failed(fmt::format("{} acp: {}", definition.id, child.error().display())));
  }
  // Must stay ahead of the return, which moves `registration` away while the job still needs its
  // record id.
  ProcessJob job{leader, registration->record_id};
  return StartedChild{std::move(*child),       std::move(*registration), std::move(job),
                      std::move(stdin_pipe),  std::move(stdout_pipe),   std::move(stderr_pipe)};
}

// The timer runs on the awaiting coroutine's executor, and the wait begins when the coroutine is
// first resumed, not when it is called. With use_awaitable a cancelled wait leaves as an
// exception.
boost::asio::awaitable<void> sleep_for_approval(std::chrono::seconds wait) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, wait);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// Starts the clean-up as detached work and then waits for it, so callers return their error only
// after the clean-up has reported back. Its result is dropped because the caller already has the
// error that matters. Both references must stay valid over the wait, which holds for callers that
// await the call at once.
boost::asio::awaitable<void> end_started_tree(const boost::asio::any_io_executor& executor,
                                              const AcpProcessHandle& process, std::string label) {
  auto cleanup = spawn_detached_cleanup(executor, process.child, process.registration, process.job, std::move(label));
  (void)co_await await_detached_cleanup(std::move(cleanup));
}

// Packs what the permission bridge needs from the application into callables. They outlive this
// call, so they capture copies and pointers, never the reference parameters themselves; `state` is
// a raw pointer and must outlive the bridge.
AcpBridgeServices bridge_services(const shell::ApplicationHandle& app, const std::string& session_id,
                                  const std::shared_ptr<AcpConnection>& connection, AppState* state) {
  AcpBridgeServices services;
  // Held weakly so that the bridge does not keep the connection alive. Once the connection is
  // gone, an answer fails with an error text instead of being sent.
  services.respond = [weak = std::weak_ptr<AcpConnection>(connection)](
                         const rpc::RpcRequestId& id, json::Value result) -> Result<void, std::string> {
    auto live = weak.lock();
    if (!live) return fail(std::string("transport closed before send"));
    auto sent = live->respond(id, std::move(result));
    if (!sent) return fail(display_text(sent.error()));
    return {};
  };
  services.emit = [app, session_id](std::string_view event, json::Value payload) {
    return forward_acp_approval_event(app, session_id, event, payload);
  };
  // Without a broker no session counts as response-only.
  services.is_response_only = [broker = state->approval_broker](const std::string& id) {
    return broker != nullptr && broker->is_response_only(id);
  };
  services.deploy_guard = [app](const std::string& id, const std::string& command) {
    return acp_worktree_deploy_guard(app, id, command);
  };
  services.project_context_auto_approve = [] { return project_context_auto_approve_enabled(); };
  services.sleep = sleep_for_approval;
  services.now_ms = [] { return time::unix_millis(); };
  // This lambda is a coroutine: its captures live in the closure and its parameters are
  // references, so the stored callable, the id, the tool name and the input must all stay alive
  // until the awaitable has finished.
  services.managed_policy = [state](const std::string& id, const std::string& tool,
                                    const json::Value& input) -> boost::asio::awaitable<ManagedPermissionDecision> {
    using Kind = ManagedPermissionDecision::Kind;
    // Without orchestration the answer is the same default decision as for a session that is not
    // managed.
    if (!state->orchestration_sessions) co_return ManagedPermissionDecision{};
    auto verdict = co_await state->orchestration_sessions->check_managed_tool(*state, id, tool, input);
    switch (verdict.kind) {
      case ManagedToolVerdict::Kind::kNotManaged:
        co_return ManagedPermissionDecision{};
      case ManagedToolVerdict::Kind::kAllowed:
        // The deadline and `holds` travel on with an allowed decision, so whatever `holds` keeps
        // alive lasts as long as the decision does. Denied and error decisions carry neither.
        co_return ManagedPermissionDecision{Kind::kAllowed, {}, verdict.deadline_ms, std::move(verdict.holds)};
      case ManagedToolVerdict::Kind::kDenied:
        co_return ManagedPermissionDecision{Kind::kDenied, std::move(verdict.text), std::nullopt, nullptr};
      case ManagedToolVerdict::Kind::kError:
        break;
    }
    // Reached by kError and by any kind the switch does not list, so an unexpected verdict ends as
    // an error and not as permission.
    co_return ManagedPermissionDecision{Kind::kError, std::move(verdict.text), std::nullopt, nullptr};
  };
  return services;
}

// Tells the session's chat, as a process error, that the agent wrote a line
// too long to keep ("{agent} acp wrote an output line longer than 64 MiB; it
// was skipped.").
std::function<void()> over_long_line_notifier(const shell::ApplicationHandle& app, const AcpAgentDefinition& definition,
                                              const std::string& session_id) {
  // Captures copies because the connection keeps the callback and may call it after the references
  // passed in here are gone.
  return [app, agent = definition.agent, session_id, name = std::string(definition.id) + " acp"] {
    std::string notice = rpc::over_long_line_notice(name, rpc::kMaxAgentLineBytes);
    emit_event_for(app, agent,
                   agents::frontend_event::ProcessError{session_id, std::move(notice), std::nullopt, std::nullopt});
  };
}

}  // namespace acp_spawn_detail

Result<void, AgentError> check_acp_executable(const AcpAgentDefinition& definition, const std::string& program) {
  const std::filesystem::path path(program);
  // A bare name has one path component and passes unchecked, since it is still to be found on the
  // search path. "bin/tool" has two, and so has "/tool" (the root and the name), so both must name
  // an existing file.
  if (std::distance(path.begin(), path.end()) < 2) return {};
  std::error_code error;
  // With the error_code overload a path that cannot be examined reads as "not a file" instead of
  // throwing.
  if (std::filesystem::is_regular_file(path, error)) return {};
  return fail(acp_spawn_detail::spawn_failed(
      fmt::format("{} acp: executable path does not exist or is not a file: {}", definition.id, program)));
}

// The session start keeps a pointer to `definition`, and the blocking steps use it by reference,
// so it must outlive them. The other parameters are taken by value because the coroutine suspends
// many times and a caller's temporaries could be gone by then.
boost::asio::awaitable<Result<AgentHandle, AgentError>> start_acp_agent(shell::ApplicationHandle app,
                                                                        const AcpAgentDefinition& definition,
                                                                        std::string cli_path,
                                                                        std::optional<std::uint16_t> approval_port,
                                                                        AgentSpawnConfig config,
                                                                        AcpStartOptions options) {
  using namespace acp_spawn_detail;
  const std::string session_id = config.session_id;
  auto* state = app.state().try_get<AppState>();
  if (state == nullptr) co_return fail(spawn_failed("Quillarbor app state is unavailable"));

  ReviewEventLookup lookup = options.review_lookup ? options.review_lookup : review_event_lookup(state->review_events);
  auto read = [state, session_id, lookup = std::move(lookup)] { return read_ownership(*state, session_id, lookup); };
  auto ownership = co_await rt::run_blocking(std::move(read));
  // Results of run_blocking have two layers: the outer one fails when the blocking call itself
  // did, and becomes a spawn error; the inner one is the function's own error and is passed on
  // unchanged. The plan and the spawn below are unpacked in the same way.
  if (!ownership.has_value()) co_return fail(spawn_failed(ownership.error().display()));
  if (!ownership->has_value()) co_return fail(std::move(*ownership).error());

  // Grok's hook calls carry the session's token; a failed start revokes it.
  std::optional<std::string> approval_token;
  // Unless agent, port and broker all fit, `approval_token` stays empty and revoke_token does
  // nothing.
  if (definition.agent == AgentId::kGrok && approval_port && state->approval_broker) {
    auto issued = state->approval_broker->issue_session_token(session_id);
    if (!issued) co_return fail(spawn_failed("Could not issue the hook token: " + issued.error().display()));
    approval_token = std::move(*issued);
  }
  // Passes the token along with the session id, so that the broker can tell it from a newer token
  // of the same session. The broker needs no null test here, because a token exists only if the
  // broker issued it.
  auto revoke_token = [&] {
    if (approval_token) state->approval_broker->revoke_session_token_if_current(session_id, *approval_token);
  };

  // Copies the ownership instead of moving it, because its review part is read again when the
  // bridge is made.
  auto plan_start = [&definition, cli_path, config, owned = **ownership, approval_port, approval_token] {
    return gate_and_plan(definition, cli_path, config, owned, approval_port, approval_token);
  };
  auto planned = co_await rt::run_blocking(std::move(plan_start));
  if (!planned.has_value()) {
    revoke_token();
    co_return fail(spawn_failed(planned.error().display()));
  }
  if (!planned->has_value()) {
    revoke_token();
    co_return fail(std::move(*planned).error());
  }
  AcpStartPlan plan = std::move(**planned);
  QZ_LOG_DEBUG(kAcpSpawnTarget, "[acp {}] provider env injection: {}", session_id, plan.env_summary);
  // Read from the environment the plan built, not from the ownership record. It decides both
  // whether wire logging is allowed and whether the open attests the session.
  const bool managed_env = is_managed_orchestration_env(plan.env);
  std::optional<std::string> instructions;
  // Joined only for definitions with `session_new_extra`; for others the instructions stay empty
  // here.
  if (definition.session_new_extra) instructions = join_instruction_texts(config.system_prompt, config.additional_instructions);

  // No child exists yet, so the token is the one thing to undo by hand.
  if (auto checked = check_acp_executable(definition, cli_path); !checked) {
    revoke_token();
    co_return fail(std::move(checked).error());
  }
  std::vector<std::string> argv{cli_path};
  auto args = build_acp_launch_args(definition, config.cwd(), plan.model, plan.reasoning_effort);
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string path_value = options.path_value ? *options.path_value : platform::augmented_path();
  auto env = build_acp_child_env(process_environment(), path_value, plan.env);

  // The lambda is not mutable, so its `argv` and `env` are const and start_child receives copies
  // of them, despite the moves into the capture.
  auto spawn = [&definition, argv = std::move(argv), env = std::move(env), config] {
    return start_child(definition, argv, env, config);
  };
  auto spawned = co_await rt::run_blocking(std::move(spawn));
  if (!spawned.has_value()) {
    revoke_token();
    co_return fail(spawn_failed(spawned.error().display()));
  }
  if (!spawned->has_value()) {
    revoke_token();
    co_return fail(std::move(*spawned).error());
  }
  StartedChild owned = std::move(**spawned);
  auto executor = co_await boost::asio::this_coro::executor;

  // Splits the child into two holds: the holders go into the process handle that clean-up uses,
  // the other goes to the monitor.
  auto shared_child = share_child_slot(std::move(owned.child));
  AcpProcessHandle process{std::move(shared_child.holders),
                           std::make_shared<const PersistedProcessRecord>(std::move(owned.registration)),
                           std::make_shared<const ProcessJob>(owned.job)};
  // The agent is already running, so this failure has to end its tree as well. When both pipes are
  // missing, stdin is the one reported; a missing stderr does not stop the start.
  if (!owned.stdin_pipe || !owned.stdout_pipe) {
    const bool no_stdin = !owned.stdin_pipe;
    revoke_token();
    std::string label = no_stdin ? "acp stdin setup" : "acp stdout setup";
    co_await end_started_tree(executor, process, std::move(label));
    co_return fail(spawn_failed(no_stdin ? "child stdin not piped" : "child stdout not piped"));
  }

  codex::CodexWireLogHandle wire_log;
  // A managed environment switches the log off even when it is enabled. The handle can also be
  // empty after the open, hence the test that follows.
  if (opencode_wire_log_enabled() && !managed_env) {
    wire_log = open_opencode_wire_log(session_id, static_cast<std::uint64_t>(time::unix_millis()));
    if (wire_log) {
      QZ_LOG_INFO("quillarbor_lib::agents::acp::connection", "[acp {}] wire logging → {}", session_id,
                  wire_log->path().string());
    }
  }
  rpc::WireRecorder wire;
  // The recorder holds its own copy of the handle, which keeps the log open as long as the
  // recorder exists. Without a log it stays an empty function.
  if (wire_log) wire = [wire_log](std::string_view direction, std::string_view line) { wire_log->record_line(direction, line); };

  AcpStartedAgent started;
  started.app = app;
  started.executor = executor;
  started.definition = &definition;
  started.session_id = session_id;
  started.config = config;
  started.managed = managed_env;
  started.model = plan.model;
  started.reasoning_effort = plan.reasoning_effort;
  started.instructions = std::move(instructions);
  started.instructions_file = plan.instructions_file;
  // The plan keeps the isolation root until the session holds it, so a start
  // refused after the agent ran removes the folder once the tree is ended.
  if (plan.isolation_root) started.isolation_root = plan.isolation_root->path();
  started.agent_binary = cli_path;
  started.process_record_text = process.registration->record_id;
  started.process = process;
  started.monitored_child = std::move(shared_child.monitor);
  started.state = make_acp_session_state();

  // Both slots start out empty. The responder has to be filled first, because the bridge's
  // services are built from the connection.
  auto bridge_slot = make_acp_bridge_slot();
  auto responder_slot = make_acp_responder_slot();
  auto on_request = make_acp_agent_request_handler(executor, session_id, bridge_slot, responder_slot);
  auto sink = make_acp_notification_sink(app, executor, definition.agent, session_id, started.state);
  started.connection = AcpConnection::start(
      executor, AcpConnectionStreams{std::move(owned.stdin_pipe), std::move(owned.stdout_pipe), std::move(owned.stderr_pipe)},
      AcpConnectionOptions{session_id, std::move(wire), over_long_line_notifier(app, definition, session_id)},
      std::move(sink), std::move(on_request));
  // `no_persist` and `bridge` are still unset at this call, so the monitor cannot rely on them;
  // the process, state and connection are in place.
  start_acp_process_monitor(started);
  {
    auto responder = co_await responder_slot->lock();
    *responder = started.connection;
  }

  // Looked up again because the coroutine has suspended several times since the first look-up. By
  // now the agent runs, so a missing state also means ending its tree.
  auto* registry_state = app.state().try_get<AppState>();
  if (registry_state == nullptr) {
    revoke_token();
    std::string label = "acp";
    co_await end_started_tree(executor, process, std::move(label));
    co_return fail(spawn_failed("response-only permission registry is unavailable"));
  }
  const auto& review = (**ownership).review;
  // A private reviewer and a spec-writer helper have no session row of
  // their own: their conversation id is kept in memory alone.
  const bool spec_writer = registry_state->spec_writer_sessions != nullptr &&
                           registry_state->spec_writer_sessions->is_spec_writer_session(session_id);
  started.no_persist = review.has_value() || spec_writer;
  auto services = bridge_services(app, session_id, started.connection, registry_state);
  if (approval_token) {
    // The hook token lives as long as the session's bridge.
    services.on_release = [broker = state->approval_broker, session_id, token = *approval_token] {
      broker->revoke_session_token_if_current(session_id, token);
    };
  }
  auto bridge = std::make_shared<AcpPermissionBridge>(session_id, definition.agent, started.state, std::move(services),
                                                      review.has_value(), options.approval_timeout);
  // Set before the bridge goes into its slot, so a request that reaches the bridge through the
  // slot finds the snapshot root in place.
  if (review) bridge->set_private_review_snapshot_root(review->snapshot_root);
  {
    auto bridge_in_slot = co_await bridge_slot->lock();
    *bridge_in_slot = bridge;
  }
  started.bridge = bridge;

  // `started` is given away here. The local `process` and `executor` copies remain, and the
  // failure path below needs them to end the tree.
  auto opening = open_acp_session(std::move(started));
  auto opened = co_await std::move(opening);
  if (!opened.has_value()) {
    revoke_token();
    std::string label = "acp";
    co_await end_started_tree(executor, process, std::move(label));
    co_return fail(std::move(opened).error());
  }
  // Done only after a successful open: the session now relies on the folder, which the plan would
  // otherwise remove when this coroutine ends.
  if (plan.isolation_root) (void)plan.isolation_root->release();
  co_return std::move(*opened);
}

}  // namespace qz::agents::acp
