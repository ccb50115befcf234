/*
 * Starts a `codex app-server` child for one agent session, does the JSON-RPC handshake with it and
 * returns a session whose Codex thread is set up. The login probe, the process start and the later
 * store updates run as blocking jobs; the rest is one coroutine. Control goes from the login check
 * to the spawn, the monitor, the pipe pumps and the client, then through `initialize`, the model
 * and config reads, the policy and the thread setup. The monitor, the request and notification
 * handlers and the session share one thread state. Once the child runs, each failure return first
 * awaits cleanup_failed_start.
 */
#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>
#include <thread>

#include "agents/app_state.hpp"
#include "agents/approval/team_worker_gate.hpp"
#include "agents/cli_environment.hpp"
#include "agents/codex/codex_cli.hpp"
#include "agents/codex/codex_config_file.hpp"
#include "agents/codex/codex_events.hpp"
#include "agents/codex/codex_io_tasks.hpp"
#include "agents/codex/codex_login_ahead.hpp"
#include "agents/codex/codex_monitor.hpp"
#include "agents/codex/codex_notification_worker.hpp"
#include "agents/codex/codex_overrides.hpp"
#include "agents/codex/codex_server_requests.hpp"
#include "agents/codex/codex_session.hpp"
#include "agents/codex/codex_turn.hpp"
#include "agents/process/child_environment.hpp"
#include "agents/process/child_exit_watch.hpp"
#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/reported_model.hpp"
#include "agents/rpc/pipe_io_threads.hpp"
#include "core/app_version.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/join_handle.hpp"
#include "core/text_debug.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "platform/dirs/search_path.hpp"
#include "settings/settings_store.hpp"

namespace qz::agents::codex {

namespace codex_spawn_detail {

constexpr std::string_view kAuthDocs = "https://developers.openai.com/codex/auth";

using SpawnResult = Result<std::unique_ptr<CodexAgentSession>, AgentError>;

AgentError protocol(std::string text) { return AgentError(agent_error::ProtocolError{std::move(text)}); }
AgentError spawn_failed(std::string text) { return AgentError::spawn_failed(std::move(text)); }

// Carries the finished command line and environment from prepare_codex_launch to
// start_codex_child; the first argv entry is the CLI path itself.
struct PreparedCodexLaunch {
  std::vector<std::string> argv;
  std::vector<std::string> env;
};

// Settings, version probe and the command line. Blocking.
Result<PreparedCodexLaunch, AgentError> prepare_codex_launch(const std::string& cli_path, const AgentSpawnConfig& config,
                                                             const CodexSpawnOptions& options,
                                                             const agents::CliEnvironment& env) {
  // Settings that fail to load do not stop the start: 0 for the compaction limit and 4 for the
  // agent limit stand in, and settings_loaded tells the argument builder which case it has.
  auto settings = settings::load_app_settings();
  // The CLI's look-up for this start read the version a moment ago.
  auto version = recent_codex_version(cli_path, env);
  CodexAppServerArgsInput input;
  input.settings_loaded = settings.has_value();
  input.auto_compact_token_limit = settings ? settings->codex_auto_compact_token_limit : 0;
  input.native_agent_limit = settings ? settings->codex_native_agent_limit : 4;
  // Without a version the field stays unset, so the argument builder must cope with not knowing
  // which CLI it is addressing.
  if (version) input.cli_version = version->parsed_version;
  PreparedCodexLaunch launch;
  launch.argv.push_back(cli_path);
  auto tail = build_codex_app_server_args(input);
  launch.argv.insert(launch.argv.end(), tail.begin(), tail.end());
  // No allow-list means no scope arguments at all. A list that is present but cannot be turned
  // into arguments ends the start, because going on would run the child with servers the project
  // did not allow.
  if (config.mcp_allowlist) {
    auto scope = build_codex_mcp_scope_args(config.mcp_allowlist, read_codex_mcp_servers(codex_home_dir()));
    if (!scope) return fail(spawn_failed(fmt::format("MCP allow-list could not be applied: {}", scope.error())));
    // Each disabled server takes two arguments, hence the division in the log: a scope of 6
    // entries is reported as 3 servers. An empty scope adds nothing.
    if (!scope->empty()) {
      QZ_LOG_INFO(kCodexSpawnTarget, "[codex {}] MCP scope: disabling {} server(s) not in the project allowlist",
                  config.session_id, scope->size() / 2);
      launch.argv.insert(launch.argv.end(), scope->begin(), scope->end());
    }
  }
  // The child inherits this process's environment, with PATH replaced by the caller's value or,
  // without one, by the augmented search path.
  auto child_env = agents::ChildEnvironment::from_process();
  child_env.set("PATH", options.path_value ? *options.path_value : platform::augmented_path());
  launch.env = child_env.entries();
  return launch;
}

// Held at its barrier, recorded, then released: the child never runs
// unrecorded. Blocking.
Result<OwnedChild, AgentError> start_codex_child(const PreparedCodexLaunch& launch, const AgentSpawnConfig& config) {
  process::ContainedSpawnOptions spawn{.argv = launch.argv,
                                       .env = launch.env,
                                       .cwd = std::filesystem::path(config.cwd()),
                                       .stdin_mode = process::StdioMode::kPipe,
                                       .stdout_mode = process::StdioMode::kPipe,
                                       .stderr_mode = process::StdioMode::kPipe,
                                       .tree_mark = new_tree_mark()};
  auto held = process::spawn_held(spawn);
  if (!held) return fail(spawn_failed(fmt::format("codex app-server: {}", held.error().display())));
  // The record is written while the child is still held. If that fails, the function returns
  // before release(), so a child without a record never gets past its barrier.
  auto registration = register_spawned_child(*held, OwnedProcessKind::kCodexSession, config.session_id, config.cwd());
  if (!registration) {
    return fail(spawn_failed(fmt::format("could not register codex app-server for crash recovery: {}",
                                         registration.error())));
  }
  // The pid and the three pipe ends are taken now because release() consumes the held process.
  const pid_t leader = held->pid();
  auto stdin_pipe = held->take_stdin();
  auto stdout_pipe = held->take_stdout();
  auto stderr_pipe = held->take_stderr();
  auto child = std::move(*held).release();
  // The record already exists at this point, so a failed release has to retire it; otherwise it
  // would go on naming a child that never started running.
  if (!child) {
    (void)retire_owned_process_record(*registration);
    return fail(spawn_failed(fmt::format("codex app-server: {}", child.error().display())));
  }
  // Built before the return statement moves the registration away, since the job needs its record
  // id.
  ProcessJob job{leader, registration->record_id};
  return OwnedChild{std::move(*child), std::move(*registration), std::move(job), std::move(stdin_pipe),
                    std::move(stdout_pipe), std::move(stderr_pipe)};
}

// Both reference parameters must outlive the suspension below. They do as long as the caller
// awaits this coroutine at once, as each caller here does; it must not be detached.
boost::asio::awaitable<void> cleanup_failed_start(const boost::asio::any_io_executor& executor,
                                                  const CodexProcessHandle& process, std::string label) {
  auto cleanup = spawn_detached_cleanup(executor, process.child, process.registration, process.job, std::move(label));
  (void)co_await await_detached_cleanup(std::move(cleanup));
}

json::Value initialize_params() {
  json::Object client_info{{"name", "quillarbor"}, {"title", "Quillarbor"}, {"version", kApplicationVersion}};
  // The empty opt-out list asks the app-server to hold back no notification.
  json::Object capabilities{{"experimentalApi", true}, {"optOutNotificationMethods", json::Array{}}};
  return json::Object{{"clientInfo", std::move(client_info)}, {"capabilities", std::move(capabilities)}};
}

// Any verdict of the Team binding check on no paths. Blocking.
bool is_team_worker_session(const shell::ApplicationHandle& app, const std::string& session_id) {
  // Without application state or a gate there is no binding to look up, so the session counts as
  // an ordinary one.
  auto* state = app.state().try_get<AppState>();
  if (state == nullptr || !state->team_worker_gate) return false;
  return state->team_worker_gate->check_binding(*state, session_id, {}).has_value();
}

// Looks up a field two levels down, with null when the outer key is missing. The result points
// into `value`, so the reply has to stay alive while it is used.
const json::Value* at_pointer(const json::Value& value, std::string_view first, std::string_view second) {
  const json::Value* outer = value.find(first);
  return outer != nullptr ? outer->find(second) : nullptr;
}

}  // namespace codex_spawn_detail

// An empty result means signed in. A failed probe and a missing login each give their own text, so
// a caller can show the result without knowing which one it was.
std::optional<std::string> codex_login_message(const Result<bool, std::string>& probe) {
  using codex_spawn_detail::kAuthDocs;
  if (!probe) return fmt::format("Could not check Codex auth status: {}. Auth docs: {}", probe.error(), kAuthDocs);
  if (*probe) return std::nullopt;
  return fmt::format("OpenAI Codex is not signed in. Run `codex login` in a terminal, then retry. Auth docs: {}",
                     kAuthDocs);
}

// An empty cwd is left out like a missing one, while `includeLayers` is sent either way.
json::Value build_config_read_params(const std::optional<std::string>& cwd, bool include_layers) {
  json::Object params;
  if (cwd && !cwd->empty()) params.insert_or_assign("cwd", *cwd);
  params.insert_or_assign("includeLayers", include_layers);
  return params;
}

boost::asio::awaitable<Result<std::unique_ptr<CodexAgentSession>, AgentError>> spawn_codex_app_server(
    shell::ApplicationHandle app, std::string cli_path, AgentSpawnConfig config, CodexSpawnOptions options) {
  using namespace codex_spawn_detail;
  namespace fe = agents::frontend_event;
  // Refused before the login probe and the spawn, so there is nothing to clean up.
  if (config.response_only) co_return fail(AgentError::unsupported(AgentId::kCodex, "response-only tool-free sessions"));
  const std::string session_id = config.session_id;
  // An effort that does not normalize is logged and dropped, and the session goes on without one.
  // From here on `effort` is used, not config.effort.
  auto effort = normalize_reasoning_effort(config.effort);
  if (config.effort && !effort) {
    QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] ignoring unsupported reasoning effort Some({})", session_id,
                debug_quote(*config.effort));
  }
  const auto env = agents::default_cli_environment();

  auto probe_login = [cli_path, env] { return codex_login_status_for_start(cli_path, env); };
  // The result has two layers: the outer one fails when the blocking job itself failed, the inner
  // one when the probe did. Only past both does `**login` hold the signed-in flag.
  auto login = co_await rt::run_blocking(std::move(probe_login));
  if (!login.has_value()) co_return fail(spawn_failed("could not probe codex login status: " + login.error().display()));
  if (!login->has_value()) co_return fail(spawn_failed("could not probe codex login status: " + login->error()));
  if (!**login) {
    co_return fail(AgentError(agent_error::AuthRequired{codex_login_message(*login).value_or("codex login required")}));
  }

  // Captures by reference, so the job reads locals in this coroutine's frame. It has to be awaited
  // here; run detached, it could outlive them.
  auto start = [&]() -> Result<OwnedChild, AgentError> {
    QZ_TRY(auto launch, prepare_codex_launch(cli_path, config, options, env));
    return start_codex_child(launch, config);
  };
  auto started = co_await rt::run_blocking(std::move(start));
  if (!started.has_value()) co_return fail(spawn_failed(started.error().display()));
  // The inner error is passed on unchanged, so a text such as the one about the MCP allow-list
  // reaches the caller without a second prefix.
  if (!started->has_value()) co_return fail(std::move(*started).error());
  OwnedChild owned = std::move(**started);
  const auto spawned_at = std::chrono::steady_clock::now();
  auto executor = co_await boost::asio::this_coro::executor;

  // Splits the child between the monitor and the holders. The holders' part goes into the process
  // handle, which cleanup and the session both use.
  auto shared_child = share_child_slot(std::move(owned.child));
  CodexProcessHandle process{std::move(shared_child.holders),
                             std::make_shared<const PersistedProcessRecord>(std::move(owned.registration)),
                             std::make_shared<const ProcessJob>(owned.job)};
  auto [line_sender, line_receiver] = agents::make_stdin_line_channel();
  auto tail = agents::make_stderr_tail();
  auto thread_state = std::make_shared<CodexThreadState>();
  // The closer is taken from line_sender here because the sender itself is moved into the RPC
  // client further down.
  auto monitor = std::make_shared<const CodexMonitorInputs>(
      CodexMonitorInputs{app, session_id, spawned_at, std::move(shared_child.monitor), process.registration,
                         process.job, tail, line_sender.closer(), options.monitor_timings, thread_state});
  rt::spawn_detached(executor, run_codex_monitor(std::move(monitor)));

  // Requests and replies need stdin and stdout, so either one missing ends the start; stderr is
  // optional. The child and its monitor already run, so a plain return would leave them behind.
  // With both pipes missing, stdin is the one reported.
  if (!owned.stdin_pipe || !owned.stdout_pipe) {
    const bool no_stdin = !owned.stdin_pipe;
    std::string label = no_stdin ? "codex stdin setup" : "codex stdout setup";
    co_await cleanup_failed_start(executor, process, std::move(label));
    co_return fail(spawn_failed(no_stdin ? "child stdin not piped" : "child stdout not piped"));
  }

  // Stays empty when wire logging is off or the log could not be opened. The pumps receive it
  // either way, and the start does not depend on it.
  CodexWireLogHandle wire_log;
  if (codex_wire_log_enabled()) {
    wire_log = open_codex_wire_log(session_id, time::unix_millis());
    if (wire_log) QZ_LOG_INFO(kCodexSpawnTarget, "[codex {}] wire logging → {}", session_id, wire_log->path().string());
  }
  // The pumps are tasks on the agents' pipe loops: a quiet session holds no
  // thread for its pipes.
  const auto pipes = rpc::next_pipe_io_executor();
  rt::spawn_detached(pipes, write_codex_stdin(session_id, wire_log, std::move(owned.stdin_pipe), std::move(line_receiver)));
  if (owned.stderr_pipe) {
    rt::spawn_detached(pipes, read_codex_stderr(session_id, wire_log, std::move(owned.stderr_pipe), tail));
  }

  auto sink = start_notification_worker(app, session_id, thread_state);
  // The request handler needs the client, but the client is created with the handler. The slot
  // breaks that circle: it is empty while both are built and filled right after. It holds a weak
  // pointer, so the handler does not keep its own client alive.
  auto client_slot = std::make_shared<sync::Guarded<std::weak_ptr<rpc::RpcClient>>>();
  auto on_request =
      make_server_request_handler(app, session_id, thread_state, client_slot, derive_project_context_binding(config));
  auto client = rpc::RpcClient::create(std::move(line_sender), std::move(sink), std::move(on_request));
  *client_slot->lock() = client;
  // Started only after the slot is filled; a server request read any earlier would find no client
  // there to answer through.
  rt::spawn_detached(pipes, read_codex_stdout(session_id, wire_log, std::move(owned.stdout_pipe), client,
                                                 [app, session_id] { emit_codex_over_long_line_notice(app, session_id); }));

  // `initialize` has to be the first request, and `initialized` has to follow its reply before
  // other calls are made. The outer result is empty when step_limit runs out; the inner one
  // carries the app-server's own error.
  auto initialized = co_await request_within(client, "initialize", initialize_params(), options.step_limit);
  if (!initialized) {
    co_await cleanup_failed_start(executor, process, "codex initialize timeout");
    co_return fail(protocol("initialize timed out after 15s"));
  }
  if (!initialized->has_value()) {
    co_await cleanup_failed_start(executor, process, "codex initialize");
    co_return fail(protocol("initialize failed: " + rpc::display_text(initialized->error())));
  }
  QZ_LOG_DEBUG(kCodexSpawnTarget, "[codex {}] initialize response: {}", session_id, json::to_string(**initialized));
  if (auto sent = client->notify("initialized", json::Object{}); !sent) {
    co_await cleanup_failed_start(executor, process, "codex initialized notification");
    co_return fail(protocol("initialized notification failed: " + rpc::display_text(sent.error())));
  }
  // Sent once the handshake is complete and ahead of the other session events below, so a listener
  // knows the session before it hears of its tier, its notices or its conversation id.
  emit_codex_session_event(app, fe::SessionInit{session_id, config.model, effort});

  // The session exists before its thread does. If thread setup fails, this local is dropped and
  // the caller gets only the error.
  auto session = std::make_unique<CodexAgentSession>(app, executor, session_id, process, client, thread_state);
  auto& settings = session->settings();
  *settings.model.lock() = config.model;
  *settings.reasoning_effort.lock() = effort;
  // Awaited before the lock is taken: the task may resume on another thread,
  // and a guard must never live across a suspension.
  auto default_model = co_await list_codex_models(session_id, client, app, options.step_limit);
  *settings.default_model.lock() = std::move(default_model);

  // Starts as not set and stays so when config/read times out or fails. add_service_tier_param
  // then leaves the key out, and no tier event is sent.
  CodexServiceTier tier;
  const std::optional<std::string> config_cwd = config.cwd();
  json::Value config_params = build_config_read_params(config_cwd, false);
  auto config_read = co_await request_within(client, "config/read", std::move(config_params), options.step_limit);
  if (!config_read) {
    QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] config/read timed out (context-window override unavailable)", session_id);
  } else if (!config_read->has_value()) {
    QZ_LOG_WARN(kCodexSpawnTarget, "[codex {}] config/read failed (context-window override unavailable): {}",
                session_id, rpc::display_text(config_read->error()));
  } else {
    const json::Value& read = **config_read;
    // Only a positive whole number counts as an override: 200000 is stored, while 0, a string or a
    // missing key leaves the thread state as it was.
    if (const json::Value* window = at_pointer(read, "config", "model_context_window");
        window != nullptr && window->is_u64() && *window->as_u64() > 0) {
      QZ_LOG_INFO(kCodexSpawnTarget, "[codex {}] config model_context_window override: {}", session_id,
                  *window->as_u64());
      thread_state->set_context_window_override(*window->as_u64());
    }
    const json::Value* service_tier = at_pointer(read, "config", "service_tier");
    // Set even when the config names no tier, because a successful read is itself an answer. That
    // keeps "read, but none chosen" apart from "could not be read".
    tier.is_set = true;
    tier.tier = normalize_service_tier(service_tier != nullptr && service_tier->is_string()
                                           ? std::optional<std::string>(*service_tier->as_string())
                                           : std::nullopt);
  }
  *settings.service_tier.lock() = tier;
  if (tier.is_set) emit_codex_session_event(app, fe::CodexServiceTierChanged{session_id, tier.tier});

  // The starting point for an ordinary session. The value is both stored in the session settings
  // and sent with the thread parameters, so it has to be final before either happens.
  settings::CodexSessionPolicy policy{settings::CodexSandboxMode::kWorkspaceWrite,
                                      settings::CodexApprovalPolicy::kOnRequest, false};
  // A Team worker writes nothing unasked: every write comes back as an
  // approval request that the Team rules decide.
  auto probe_team_worker = [app, session_id] { return is_team_worker_session(app, session_id); };
  auto team_worker = co_await rt::run_blocking(std::move(probe_team_worker));
  if (team_worker.has_value() && *team_worker) {
    policy = {settings::CodexSandboxMode::kReadOnly, settings::CodexApprovalPolicy::kUntrusted, false};
  }
  *settings.codex_policy->lock() = policy;

  // The helpers below edit this one object in place. The system prompt goes in first, so the
  // additional instructions are appended to it rather than replaced by it.
  auto params = build_thread_start_params({config.cwd(), config.model, config.system_prompt}, policy);
  merge_developer_instructions(params, config.additional_instructions);
  add_service_tier_param(params, tier);
  // The capability URLs travel over the child's standard input, which no
  // other user can read, and stay in the captured parameters for a reset.
  add_config_overrides_param(params, build_codex_internal_mcp_config(config.internal_mcp_servers));
  // Has to come before the parameters are moved into the setup task, and after the last helper has
  // added its part, or a reset would start from an incomplete set.
  thread_state->set_thread_params(params);

  // Read only after the thread task is joined, which orders it after the write.
  auto reported_model = std::make_shared<std::optional<std::string>>();
  // The model callback shares ownership of reported_model, so the write stays valid even if the
  // task is still unwinding after this coroutine has given up on it.
  CodexThreadSetup setup{session_id, config.resume_cli_session_id, config.exact_resume, codex_home_dir(),
                         [app, session_id] {
                           emit_codex_session_event(app, fe::SessionNotice{session_id, std::string(kFreshThreadNotice)});
                         },
                         [reported_model](std::string model) { *reported_model = std::move(model); }};
  // Runs as a task of its own so that a single deadline covers the whole setup, including a failed
  // resume followed by a fresh start, and aborts it when time is up.
  auto thread_task = rt::spawn(executor, setup_codex_thread(std::move(params), client, std::move(setup)));
  auto thread = co_await thread_task.join_with_deadline(options.step_limit, sync::OnDeadline::kAbort);
  if (!thread) {
    co_await cleanup_failed_start(executor, process, "codex thread setup timeout");
    co_return fail(protocol("thread setup timed out after 15s"));
  }
  // Three layers are unwrapped in turn: no value means the deadline passed, an error in the next
  // means the task itself failed, and the innermost error comes from setup_codex_thread and is
  // returned as it is.
  if (!thread->has_value()) {
    co_await cleanup_failed_start(executor, process, "codex thread setup");
    co_return fail(protocol("thread setup failed: " + thread->error().display()));
  }
  if (!(*thread)->has_value()) {
    co_await cleanup_failed_start(executor, process, "codex thread setup");
    co_return fail(std::move(**thread).error());
  }
  // The id may be missing even on success; then nothing is stored or announced. Otherwise the
  // thread state learns it first, then the persist job is awaited, and only then is the event
  // sent.
  if (auto id = std::move(***thread)) {
    thread_state->set_thread_id(*id);
    auto persist = [app, session_id, id = *id] { persist_codex_conversation_id(app, session_id, id); };
    (void)co_await rt::run_blocking(std::move(persist));
    emit_codex_session_event(app, fe::CliSessionId{session_id, *id});
  }
  // A session created without a model runs the one the app-server picked.
  if ((!config.model || is_blank(*config.model)) && *reported_model) {
    // The job gets its own copy of the model name. The thread task was joined above, so its write
    // to reported_model is complete.
    auto adopt = [app, session_id, model = **reported_model] {
      agents::adopt_reported_model(app.state().try_get<AppState>(), session_id, model);
    };
    (void)co_await rt::run_blocking(std::move(adopt));
  }
  co_return SpawnResult(std::move(session));
}

}  // namespace qz::agents::codex
