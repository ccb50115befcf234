// spawn_claude_process: the start of one session's Claude Code CLI child.

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "agents/app_state.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/cli_detection.hpp"
#include "agents/claude_code/process/claude_launch.hpp"
#include "agents/claude_code/process/claude_session.hpp"
#include "agents/claude_code/process/hook_scripts.hpp"
#include "agents/claude_code/process/managed_policy_attestation.hpp"
#include "agents/claude_code/routing/message_router.hpp"
#include "agents/claude_code/routing/stream_routing_task.hpp"
#include "agents/claude_code/stream/stream_parser.hpp"
#include "agents/process/child_exit_watch.hpp"
#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/rpc/pipe_io_threads.hpp"
#include "agents/user_folders.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/dirs/search_path.hpp"
#include "utils/redaction.hpp"

namespace qz::agents::claude_code {

namespace claude_spawn_detail {

using SpawnResult = Result<std::unique_ptr<ClaudeAgentSession>, AgentError>;

// Carries the text unchanged, for the checks made before any token, file or process exists.
// Failures from later steps go through cli_error, which puts "Claude CLI error: " in front, so a
// missing pipe reads "Claude CLI error: No stdout".
AgentError spawn_error(std::string text) { return AgentError::spawn_failed(std::move(text)); }
// Later steps carry the Claude CLI error's text.
AgentError cli_error(std::string_view text) { return AgentError::spawn_failed(fmt::format("Claude CLI error: {}", text)); }

// For the log line only: a present value is printed in quotes, so an empty string shows as
// Some("") and stays distinct from None.
std::string optional_form(const std::optional<std::string>& value) {
  return value ? fmt::format("Some(\"{}\")", *value) : std::string("None");
}

// What the blocking half of the start hands back.
struct PreparedLaunch {
  // The first element is the binary path itself, followed by its arguments.
  std::vector<std::string> argv;
  std::vector<std::string> env;
  // Set only for a managed session. It moves on into the session's parts, so the home is held for
  // as long as the session object is.
  std::optional<ManagedHome> managed_home;
};

// The command line, written files and environment (steps up to the process
// start). Blocking.
Result<PreparedLaunch, AgentError> prepare_launch(const std::string& binary_path,
                                                  const std::optional<std::uint16_t>& approval_port,
                                                  const std::optional<std::string>& approval_token,
                                                  const AgentSpawnConfig& config, bool managed,
                                                  const std::optional<std::string>& base_prompt,
                                                  const std::string& path_value,
                                                  const std::optional<std::filesystem::path>& title_helper) {
  // Each step adds to this value, and a failing step returns at once. No process exists yet at any
  // of these returns, so the caller has only the approval token to take back.
  PreparedLaunch launch;
  const std::string& session_id = config.session_id;
  // A legacy PreToolUse entry in the project's settings.local.json would name an old approval hook
  // beside the one passed through --settings, so it is taken out first. The removal returns
  // nothing: a file that is missing, unparsable or cannot be rewritten does not stop the start.
  // Managed sessions get a prepared home instead and leave the project's file alone.
  if (!managed) {
    remove_legacy_hook_entries(config.cwd());
  } else {
    auto home = user_home_dir();
    if (!home) return fail(cli_error("Cannot determine the Claude authentication home for managed orchestration"));
    auto prepared = prepare_managed_claude_home(*home);
    if (!prepared.has_value()) return fail(cli_error(prepared.error()));
    launch.managed_home.emplace(std::move(*prepared));
  }

  auto& argv = launch.argv;
  argv.push_back(binary_path);
  auto leading = build_claude_args(config.response_only, managed);
  // Without the approval server no hook can ask the person, so the CLI must
  // ask before it uses a tool instead of skipping every permission prompt.
  if (!approval_port) std::erase(leading, std::string("--dangerously-skip-permissions"));
  for (auto& arg : leading) argv.push_back(std::move(arg));

  // Locked-down sessions drop their servers with a warning and still start. For the others, an
  // empty result from build_internal_mcp_config adds neither a file nor a flag.
  if (config.response_only || managed) {
    if (!config.internal_mcp_servers.empty()) {
      QZ_LOG_WARN(kClaudeProcessTarget,
                  "[project-context] Ignoring {} internal MCP server(s) for locked-down session {} (response-only and "
                  "managed sessions get no capability)",
                  config.internal_mcp_servers.size(), session_id);
    }
  } else if (auto mcp = build_internal_mcp_config(config.internal_mcp_servers)) {
    // The URLs carry capabilities: they go in a private file, never on the
    // command line where every local user could read them.
    auto file = write_session_file(session_id, "mcp-config.json", *mcp);
    // There is no inline fallback here, unlike for the system prompt below: passing the
    // configuration as an argument would expose the capability URLs, so the start fails instead.
    if (!file.has_value()) {
      return fail(cli_error(fmt::format("Could not write the internal MCP configuration: {}", file.error())));
    }
    argv.emplace_back("--mcp-config");
    argv.push_back(file->string());
    for (const auto& server : config.internal_mcp_servers) {
      QZ_LOG_INFO(kClaudeProcessTarget, "[project-context] Injected internal MCP server '{}' at {} for session {}",
                  server.name, utils::redact_bridge_capability_urls(server.url), session_id);
    }
  }

  // Stays empty without an approval port. build_session_settings then leaves out the "hooks"
  // member but still writes the thinking settings, which is why --settings is passed in both
  // cases.
  std::optional<HookCommands> hooks;
  if (approval_port) {
    // Searched on the PATH the child will be given, not on this process's own, because the hook
    // runs under the CLI and finds curl through that environment. Checking now turns a hook that
    // could not work into a start error.
    if (!find_on_path("curl", path_value)) {
      return fail(cli_error("The tool-approval hook needs curl, which was not found on PATH"));
    }
    auto approval = write_approval_hook_script();
    if (!approval.has_value()) return fail(cli_error(approval.error()));
    // With an explicit helper the title script goes into the folder the approval script was just
    // written to. Otherwise write_title_hook_script finds the folder itself and uses this
    // process's executable as the helper.
    auto title = title_helper ? write_title_hook_script_in(approval->parent_path(), *title_helper)
                              : write_title_hook_script();
    if (!title.has_value()) return fail(cli_error(title.error()));
    hooks = HookCommands{hook_command(*approval), hook_command(*title)};
    QZ_LOG_DEBUG(kClaudeProcessTarget, "Session settings (with hooks) passed via --settings for port {}",
                 *approval_port);
  }
  argv.emplace_back("--settings");
  argv.push_back(build_session_settings(hooks));

  // Absent options add no flag, so the CLI's own choice applies. The same holds for the model,
  // resume and name options below.
  if (config.effort) {
    argv.emplace_back("--effort");
    argv.push_back(*config.effort);
  }
  if (config.model) {
    argv.emplace_back("--model");
    argv.push_back(*config.model);
  }

  auto prompt = appended_system_prompt(base_prompt);
  // size() counts bytes, and a prompt of exactly the limit still goes inline. Longer ones go
  // through a file because execve refuses arguments that are too long.
  if (prompt.size() <= kInlineAppendPromptLimit) {
    argv.emplace_back("--append-system-prompt");
    argv.push_back(std::move(prompt));
  } else if (auto file = write_append_system_prompt_file(session_id, prompt); file.has_value()) {
    argv.emplace_back("--append-system-prompt-file");
    argv.push_back(file->string());
  } else {
    // The prompt was only read by the failed write, so it is still whole here. If it proves too
    // long for execve, the exec fails and start_contained reports that as a failed spawn.
    QZ_LOG_WARN(kClaudeProcessTarget, "Failed to write append-system-prompt file ({}); falling back to inline flag",
                file.error());
    argv.emplace_back("--append-system-prompt");
    argv.push_back(std::move(prompt));
  }

  // Set only for unmanaged sessions here, since spawn_claude_process refuses a managed start that
  // asks to resume.
  if (config.resume_cli_session_id) {
    argv.emplace_back("--resume");
    argv.push_back(*config.resume_cli_session_id);
  }
  if (config.cli_session_name) {
    argv.emplace_back("--name");
    argv.push_back(*config.cli_session_name);
  }

  ClaudeEnvironmentInputs inputs{session_id, approval_port, approval_token,
                                 launch.managed_home ? std::optional(launch.managed_home->path()) : std::nullopt,
                                 path_value};
  // Starts from this process's environment and applies the session's inputs to it. The managed
  // home path is present only when one was prepared above.
  auto env = build_claude_environment(ChildEnvironment::from_process(), inputs);
  if (!env.has_value()) return fail(cli_error(env.error()));
  launch.env = env->entries();
  return launch;
}

// Forks the child held at its barrier, records its ownership, then lets it
// exec: it never runs unrecorded. Blocking.
Result<OwnedChild, AgentError> start_contained(const PreparedLaunch& launch, const AgentSpawnConfig& config) {
  process::ContainedSpawnOptions options{.argv = launch.argv,
                                         .env = launch.env,
                                         .cwd = std::filesystem::path(config.cwd()),
                                         .stdin_mode = process::StdioMode::kPipe,
                                         .stdout_mode = process::StdioMode::kPipe,
                                         .stderr_mode = process::StdioMode::kPipe,
                                         .tree_mark = new_tree_mark()};
  // A failure here leaves no child and no record, so there is nothing to undo beyond reporting it.
  auto held = process::spawn_held(options);
  if (!held.has_value()) {
    QZ_LOG_ERROR(kClaudeProcessTarget, "Failed to spawn Claude CLI: {}", held.error().display());
    return fail(cli_error(fmt::format("Failed to spawn: {}", held.error().display())));
  }
  auto registration = register_spawned_child(*held, OwnedProcessKind::kClaudeSession, config.session_id, config.cwd());
  // Returning here drops the held child without calling release(), so the CLI program is not let
  // past the barrier.
  if (!registration.has_value()) {
    return fail(cli_error(fmt::format("Could not register spawned Claude CLI for crash recovery: {}",
                                      registration.error())));
  }
  // The pid and the three pipes must be taken before release(), which consumes the held child.
  const pid_t leader = held->pid();
  auto stdin_pipe = held->take_stdin();
  auto stdout_pipe = held->take_stdout();
  auto stderr_pipe = held->take_stderr();
  auto child = std::move(*held).release();
  if (!child.has_value()) {
    // The exec failed and the child has been reaped: its record goes with it.
    (void)retire_owned_process_record(*registration);
    QZ_LOG_ERROR(kClaudeProcessTarget, "Failed to spawn Claude CLI: {}", child.error().display());
    return fail(cli_error(fmt::format("Failed to spawn: {}", child.error().display())));
  }
  // Must come before the return below, which moves the registration away: the job needs its
  // record_id together with the leader's pid.
  ProcessJob job{leader, registration->record_id};
  return OwnedChild{std::move(*child), std::move(*registration), std::move(job), std::move(stdin_pipe),
                    std::move(stdout_pipe), std::move(stderr_pipe)};
}

// Takes the session by value so that this frame keeps it alive while reap_claude_process works on
// a reference to its parts. The outcome is dropped because the caller reports its own start error
// either way.
boost::asio::awaitable<void> clean_up_failed_start(std::shared_ptr<ClaudeAgentSession> session, std::string label) {
  (void)co_await reap_claude_process(session->parts(), std::move(label));
}

// Runs the output task; `ended` closes with this frame, however it ends.
boost::asio::awaitable<void> route_until_output_ends(boost::asio::awaitable<void> routing,
                                                     sync::OneShotSender<bool> ended) {
  // As a local, the sender is destroyed when the body is left, by return or by exception. No value
  // is sent: the closing itself is the signal.
  auto closing = std::move(ended);
  co_await std::move(routing);
}

}  // namespace claude_spawn_detail

// Runs in three stages: the managed checks, then one blocking job that prepares the files and
// starts the child, then the wiring of the tasks. What must be undone on failure depends on the
// stage: nothing before the token is issued, the token until the session object exists, and from
// then on the process tree, through the session's parts.
boost::asio::awaitable<Result<std::unique_ptr<ClaudeAgentSession>, AgentError>> spawn_claude_process(
    shell::ApplicationHandle app, std::string binary_path, std::optional<std::uint16_t> approval_port,
    AgentSpawnConfig config, ClaudeSpawnOptions options) {
  using namespace claude_spawn_detail;
  const std::string session_id = config.session_id;
  const auto base_prompt = join_instruction_texts(config.system_prompt, config.additional_instructions);
  auto* state = app.state().try_get<AppState>();
  if (state == nullptr) co_return fail(spawn_error("Quillarbor app state is unavailable"));
  // Without an orchestration registry no session counts as managed.
  const bool managed = state->orchestration_sessions && state->orchestration_sessions->is_native_managed(session_id);
  if (managed) {
    if (!approval_port) co_return fail(spawn_error("Managed Claude orchestration requires the backend approval server"));
    if (config.resume_cli_session_id) {
      co_return fail(spawn_error("Managed Claude orchestration cannot resume an ambient CLI conversation"));
    }
    // Inspecting the binary blocks, so it runs on the blocking pool, with its own copy of the
    // path.
    auto read_version = [binary_path] {
      auto status = inspect_claude_binary(binary_path, default_cli_environment());
      return status.parsed_version ? parse_semantic_version(*status.parsed_version) : std::nullopt;
    };
    auto version = co_await rt::run_blocking(std::move(read_version));
    // A failed pool run and an unreadable version both become an absent version, so
    // require_managed_claude_version alone decides what is accepted.
    auto accepted = require_managed_claude_version(version.has_value() ? *version : std::nullopt);
    if (!accepted.has_value()) co_return fail(spawn_error(accepted.error()));
  }
  QZ_LOG_INFO(kClaudeProcessTarget,
              "Spawning Claude CLI for session {} in {} (resume: {}, approval_port: {}, model: {}, managed: {})",
              session_id, config.cwd(), optional_form(config.resume_cli_session_id),
              approval_port ? fmt::format("Some({})", *approval_port) : std::string("None"),
              optional_form(config.model), managed);
  if (!approval_port) {
    QZ_LOG_WARN(kClaudeProcessTarget,
                "No approval server for session {}: the Claude CLI runs without hooks and without "
                "--dangerously-skip-permissions, so it asks before using tools",
                session_id);
  }

  // Stays absent when there is no port or no broker. If issuing fails, there is nothing to revoke
  // yet.
  std::optional<std::string> approval_token;
  if (approval_port && state->approval_broker) {
    auto issued = state->approval_broker->issue_session_token(session_id);
    if (!issued.has_value()) co_return fail(cli_error(fmt::format("Could not issue the hook token: {}", issued.error().display())));
    approval_token = std::move(*issued);
  }
  // Names the exact token, so a newer start of the same session that has already issued its own
  // keeps it. Needed only until the session object exists, as its parts then carry the token.
  auto revoke_token = [&] {
    if (approval_token) state->approval_broker->revoke_session_token_if_current(session_id, *approval_token);
  };

  const std::string path_value = options.path_value ? *options.path_value : platform::augmented_path();
  // Captures locals by reference, which relies on this coroutine staying suspended at the co_await
  // below until the job is done. The launch is returned beside the child because its managed home
  // must pass to the session.
  auto prepare = [&] {
    auto launch = prepare_launch(binary_path, approval_port, approval_token, config, managed, base_prompt, path_value,
                                 options.title_helper);
    if (!launch.has_value()) return Result<std::pair<PreparedLaunch, OwnedChild>, AgentError>(fail(std::move(launch).error()));
    auto started = start_contained(*launch, config);
    if (!started.has_value()) return Result<std::pair<PreparedLaunch, OwnedChild>, AgentError>(fail(std::move(started).error()));
    return Result<std::pair<PreparedLaunch, OwnedChild>, AgentError>(std::pair(std::move(*launch), std::move(*started)));
  };
  auto ran = co_await rt::run_blocking(std::move(prepare));
  // Two layers of failure: the outer one means the pool could not complete the job and is wrapped
  // here, while the inner one is the start's own error, already worded by cli_error, and passes
  // through unchanged.
  if (!ran.has_value()) {
    revoke_token();
    co_return fail(cli_error(ran.error().display()));
  }
  if (!ran->has_value()) {
    revoke_token();
    co_return fail(std::move(*ran).error());
  }
  // References into `ran`, which lives in this frame. The pieces are moved out one at a time
  // below.
  auto& [launch, owned] = **ran;

  auto executor = co_await boost::asio::this_coro::executor;
  auto [stdin_sender, stdin_receiver] = make_stdin_line_channel();
  // The monitor learns of the session object's going from its presence
  // token, without looking.
  sync::CancellationToken session_released;
  // The pointed-to value means nothing; only its lifetime counts. This frame and the session's
  // parts each hold a share, so the signal can come only after the start has finished and the
  // session is gone.
  auto presence =
      share_with_release_signal(std::shared_ptr<const void>(std::make_shared<const int>(0)), session_released);
  // Filled by position, so the order must match the fields of ClaudeProcessParts. The child slot,
  // record and job are shared pointers because the exit monitor uses the same objects as the
  // session.
  ClaudeProcessParts parts{app,
                           executor,
                           session_id,
                           std::move(stdin_sender),
                           std::make_shared<sync::AsyncGuarded<std::optional<process::ChildProcess>>>(std::move(owned.child)),
                           std::make_shared<const PersistedProcessRecord>(std::move(owned.registration)),
                           std::make_shared<const ProcessJob>(owned.job),
                           std::move(launch.managed_home),
                           approval_token,
                           presence};
  // The sending end goes to the output task and the other end to the session, which can then wait
  // for the last output to be routed.
  auto [output_end, output_ended] = sync::make_one_shot_channel<bool>();
  parts.output_ended = output_ended;
  auto session = std::make_unique<ClaudeAgentSession>(std::move(parts));

  // Every pipe is asked for; a missing one means the start went wrong.
  std::string_view missing;
  if (!owned.stdout_pipe) missing = "stdout";
  else if (!owned.stderr_pipe) missing = "stderr";
  else if (!owned.stdin_pipe) missing = "stdin";
  // Only the first missing pipe is named: without stdout the clean-up label is "claude stdout
  // setup" and the error "No stdout". The clean-up is awaited before the error is returned, so the
  // caller does not hear of the failure while it is still running.
  if (!missing.empty()) {
    std::shared_ptr<ClaudeAgentSession> failed(std::move(session));
    co_await clean_up_failed_start(failed, fmt::format("claude {} setup", missing));
    co_return fail(cli_error(fmt::format("No {}", missing)));
  }

  // Per-process wiring, in this order.
  // The writer and the readers are tasks on the agents' pipe loops: a quiet
  // session holds no thread of its own.
  const auto pipes = rpc::next_pipe_io_executor();
  rt::spawn_detached(pipes, write_claude_stdin(std::move(owned.stdin_pipe), std::move(stdin_receiver)));
  // Shared by the stderr reader, which fills it, and the exit monitor, which reports it.
  auto tail = make_stderr_tail();
  rt::spawn_detached(pipes, read_stderr_tail(session_id, std::move(owned.stderr_pipe), tail));
  // A managed session gets an empty descriptor, so no raw stream log is opened for it.
  fs::UniqueFd raw_log = managed ? fs::UniqueFd() : open_raw_stream_log(session_id);
  // The handle and the id are captured by copy because the parser moves into a detached task that
  // outlives this frame.
  StreamParser parser(std::move(raw_log), [app, session_id](std::string detail) {
    emit_parse_failure_notice(app, session_id, detail);
  });
  MessageRouter router(app, session_id);
  // A managed session's events pass its policy attestation on the way.
  StreamEventScreen screen = managed ? policy_attestation_screen(app, session_id) : StreamEventScreen{};
  // The task takes over the pipe, parser, router and screen, so nothing here may use them
  // afterwards.
  rt::spawn_detached(pipes, route_until_output_ends(route_stream_output(std::move(owned.stdout_pipe), std::move(parser),
                                                                         std::move(router), std::move(screen)),
                                                     std::move(output_end)));

  // Taken after the wiring, so the time spent on preparing files and starting the child is not
  // counted. The steady clock ignores changes to the wall clock.
  const auto started_at = std::chrono::steady_clock::now();
  // The monitor gets the shared pieces but neither the session nor its presence: holding either
  // would keep the release signal it watches for from coming.
  auto monitor = std::make_shared<const ExitMonitorInputs>(
      ExitMonitorInputs{app, session_id, started_at, session->parts().child, session_released,
                        session->parts().registration, session->parts().job, tail,
                        session->parts().stdin_lines.closer(), options.monitor_timings});
  // Started: a CLI that ends from here on, at once or later, is the exit
  // monitor's to report (process_exited with its code and stderr tail).
  rt::spawn_detached(executor, run_exit_monitor(std::move(monitor)));
  co_return SpawnResult(std::move(session));
}

}  // namespace qz::agents::claude_code
