// Session builds: start, cancel and status, and the synchronous helpers the
// interface prepares a build with (detection, quality gates, the git
// signature, the working directory carried into a checkout). The registry
// lives with the terminal pool; the helpers that read files or run git
// answer from the blocking pool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/session_tables/live_sessions.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "project_context/context_manager.hpp"
#include "terminal/build/build_detection.hpp"
#include "terminal/build/build_paths.hpp"
#include "terminal/build/build_registry.hpp"
#include "terminal/build/build_start.hpp"
#include "terminal/build/build_stop.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::subsystems {
namespace build_runs_detail {

using std::reference_wrapper;

// The build marks activity on the project-context manager when one is
// managed, and goes on without one; the admission is the session core's
// workspace write gate.
boost::asio::awaitable<Result<void, std::string>> start_command(
    shell::ApplicationHandle app, reference_wrapper<terminal::TerminalPool> pool,
    reference_wrapper<agents::LiveSessions> live_sessions, reference_wrapper<worktree::WorkspaceWriteGate> admission,
    std::string session_id, std::string entry_id, std::string command, std::string working_dir) {
  // Stays empty when no ContextManager is managed; the callback below tests for that, so the build
  // starts either way.
  std::shared_ptr<project_context::ContextManager> manager;
  // try_get answers null when nothing of this type is managed. shared_from_this turns the raw
  // pointer into an owning one, so the manager cannot be destroyed while the request's callback
  // still holds it.
  if (auto* managed = app.state().try_get<project_context::ContextManager>()) manager = managed->shared_from_this();
  // Captures the owning pointer by value, because the callback is moved into the request and must
  // not depend on a local of this coroutine.
  auto mark = [manager](std::string_view name) {
    // The clock is read at each call, so a mark carries the moment it was made and not the moment
    // the request was built.
    if (manager) manager->governor.mark_activity(name, project_context::ActivityGovernor::Clock::now());
  };
  // The strings are moved into the request, so the parameters must not be read after this
  // statement.
  terminal::BuildStartRequest request{.session_id = std::move(session_id),
                                      .entry_id = std::move(entry_id),
                                      .command = std::move(command),
                                      .working_dir = std::move(working_dir),
                                      .mark_activity = std::move(mark)};
  // Passes on the pool's `builds` registry, the same one cancel_command and status_command use, so
  // an entry id means the same thing to all three.
  co_return co_await terminal::start_build(std::move(app), admission.get(), live_sessions.get(), pool.get().builds,
                                           std::move(request));
}

// Takes the entry id by value: a coroutine keeps its parameters in its own frame, while a
// reference to a decoded argument could dangle after the first suspension.
boost::asio::awaitable<Result<void, std::string>> cancel_command(shell::ApplicationHandle app,
                                                                 reference_wrapper<terminal::TerminalPool> pool,
                                                                 std::string entry_id) {
  co_return co_await terminal::cancel_build(pool.get().builds, std::move(app), std::move(entry_id));
}

// A plain function, not a coroutine. It has no error channel, so an empty optional is all a caller
// sees when there is no report.
std::optional<terminal::BuildStatusReport> status_command(reference_wrapper<terminal::TerminalPool> pool,
                                                          std::string entry_id) {
  // The temporary guard from lock() lives until the end of this full expression, so the runs stay
  // locked while the report is built. Binding the dereferenced guard to a reference on a line of
  // its own would release the lock before the read.
  return terminal::read_build_status(*pool.get().builds->runs.lock(), entry_id);
}

terminal::RunBuildDetection detect_command(std::string project_path) {
  return terminal::detect_run_build_commands(project_path);
}

std::vector<terminal::QualityGate> gates_command(std::string project_path) {
  return terminal::detect_loop_quality_gates(project_path);
}

std::optional<std::string> signature_command(std::string dir) { return terminal::git_build_signature(dir); }

// All three parameters are strings, so the compiler cannot catch a swapped pair; their order must
// match the argument list in the registration below.
std::optional<std::string> working_dir_command(std::string project_path, std::string configured_working_dir,
                                               std::string checkout_path) {
  return terminal::resolve_run_build_working_dir(project_path, configured_working_dir, checkout_path);
}

}  // namespace build_runs_detail

ipc::Subsystem build_runs_subsystem() {
  using namespace build_runs_detail;
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::state;
  // The pool is only looked up here. terminal_subsystem enters it as managed state and also closes
  // it at exit, which is why this subsystem sets neither state nor an exit step.
  const auto pool = state<terminal::TerminalPool>("terminals");
  const auto project_path = arg<std::string>("projectPath");
  ipc::Subsystem subsystem{.name = "build_runs"};
  // Each entry names the command, then the function, then one source per parameter in parameter
  // order. A helper that reads files or runs git belongs under blocking_command, so that it does
  // not hold up the calling thread.
  subsystem.commands = {
      ipc::command("start_build", &start_command, ipc::app_handle(), pool, state<agents::LiveSessions>("liveSessions"),
                   state<worktree::WorkspaceWriteGate>("workspaceWriteGate"), arg<std::string>("sessionId"),
                   arg<std::string>("entryId"), arg<std::string>("command"), arg<std::string>("workingDir")),
      ipc::command("cancel_build", &cancel_command, ipc::app_handle(), pool, arg<std::string>("entryId")),
      ipc::command("build_status", &status_command, pool, arg<std::string>("entryId")),
      blocking_command("detect_run_build_commands", &detect_command, project_path),
      blocking_command("detect_loop_quality_gates", &gates_command, project_path),
      blocking_command("git_build_signature", &signature_command, arg<std::string>("dir")),
      blocking_command("resolve_run_build_working_dir", &working_dir_command, project_path,
                       arg<std::string>("configuredWorkingDir"), arg<std::string>("checkoutPath")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
