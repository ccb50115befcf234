/*
 * Starts a build command in two stages, so that it is recorded as owned before it can run.
 * start_build gets admission for the working directory and calls launch_build, which reserves the
 * entry, spawns /bin/sh held at a barrier, registers the process, publishes it to the registry,
 * releases it and hands it to a detached run_build_task. Steps that block run on the blocking
 * pool, and a failure after the reservation has to undo what earlier steps set up. A successful
 * result says nothing about how the build ends.
 */
#include "terminal/build/build_start.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/process/unscoped_ownership.hpp"
#include "core/io_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/process/session_tree.hpp"
#include "terminal/build/build_run_task.hpp"
#include "terminal/terminal_admission.hpp"
#include "terminal/terminal_reader.hpp"

namespace qz::terminal {
namespace build_start_detail {

// A shell held at its barrier and recorded as owned.
struct HeldBuild {
  process::HeldChild held;
  agents::PersistedProcessRecord registration;
};

Result<HeldBuild, std::string> spawn_and_register(const BuildStartRequest& request) {
  // The contained spawn changes folder only in the child; a missing one is
  // told here, with the system's words.
  struct stat info {};
  if (::stat(request.working_dir.c_str(), &info) != 0) {
    return fail("failed to start build: " + IoError::from_errno(errno).display());
  }
  // stat also succeeds on a plain file, so that case is given ENOTDIR by hand.
  if (!S_ISDIR(info.st_mode)) return fail("failed to start build: " + IoError::from_errno(ENOTDIR).display());
  // The command runs through the shell with no input, at a lowered priority, and with a new mark
  // that the registration and the kill below both use.
  process::ContainedSpawnOptions options{
      .argv = {"/bin/sh", "-c", request.command},
      .env = std::nullopt,
      .cwd = std::filesystem::path(request.working_dir),
      .stdin_mode = process::StdioMode::kNull,
      .stdout_mode = process::StdioMode::kPipe,
      .stderr_mode = process::StdioMode::kPipe,
      .nice_increment = 10,
      .tree_mark = agents::new_tree_mark()};
  auto held = process::spawn_held(options);
  if (!held.has_value()) return fail("failed to start build: " + held.error().display());
  // Done while the shell is still held, so the command cannot run before its ownership is
  // recorded.
  auto registered = agents::register_unscoped_process_ownership(static_cast<std::uint32_t>(held->pid()),
                                                                 agents::OwnedProcessKind::kBuildProcessGroup,
                                                                 request.working_dir, held->tree_mark());
  // Stops identify a build by its registration, so a shell without one is killed and given up
  // here.
  if (!registered.has_value()) {
    (void)process::signal_session(held->pid(), SIGKILL, held->tree_mark());
    held->abandon();
    return fail("failed to register build process group: " + registered.error());
  }
  return HeldBuild{std::move(*held), std::move(*registered)};
}

struct ReleasedBuild {
  process::ChildProcess child;
  fs::UniqueFd stdout_pipe;
  fs::UniqueFd stderr_pipe;
};

Result<ReleasedBuild, std::string> release_build(HeldBuild& build) {
  // The pipes must come out first, because release() consumes `held`. If it fails, they close as
  // these locals go out of scope.
  auto stdout_pipe = build.held.take_stdout();
  auto stderr_pipe = build.held.take_stderr();
  auto child = std::move(build.held).release();
  if (!child.has_value()) {
    // The exec failed and the child was reaped: nothing of its tree ran.
    (void)agents::retire_owned_process_record(build.registration);
    return fail("failed to start build: " + child.error().display());
  }
  return ReleasedBuild{std::move(*child), std::move(stdout_pipe), std::move(stderr_pipe)};
}

// After the reservation: the entry fails with the text, and the interface
// hears of the end.
void fail_reserved_build(const shell::ApplicationHandle& app, BuildRegistry& registry, const BuildRunKey& key,
                         const std::string& session_id, const std::string& text) {
  {
    auto runs = registry.runs.lock();
    // record_build_line checks no run itself, so the key is compared here. A text such as "failed
    // to start build: ..." holds the keyword "failed", so the phase becomes "Error".
    if (auto found = runs->find(key.entry_id); found != runs->end() && found->second.run == key.run) {
      record_build_line(found->second, text);
    }
    (void)finish_build(*runs, key, std::nullopt, std::nullopt);
  }
  app.emit(kBuildCompleteEvent, BuildCompleteEvent{.session_id = session_id,
                                                   .entry_id = key.entry_id,
                                                   .success = false,
                                                   .exit_code = std::nullopt,
                                                   .artifact_path = std::nullopt});
}

}  // namespace build_start_detail

boost::asio::awaitable<Result<void, std::string>> launch_build(shell::ApplicationHandle app,
                                                               std::shared_ptr<BuildRegistry> registry,
                                                               BuildStartRequest request) {
  using namespace build_start_detail;
  // The reservation comes before spawning, so two starts of the same id cannot both launch a
  // shell.
  std::optional<BuildRunKey> key =
      reserve_build(*registry->runs.lock(), request.entry_id, request.session_id, request.working_dir);
  // An already running build is no error: the caller gets success, and nothing is spawned or
  // announced.
  if (!key) co_return Result<void, std::string>{};

  auto spawn = [&request] { return spawn_and_register(request); };
  auto spawned = co_await rt::run_blocking(std::move(spawn));
  if (!spawned.has_value() || !spawned->has_value()) {
    std::string text = spawned.has_value() ? std::move(spawned->error())
                                           : "failed to start build: " + spawned.error().display();
    fail_reserved_build(app, *registry, *key, request.session_id, text);
    co_return fail(std::move(text));
  }
  HeldBuild build = std::move(**spawned);
  auto containment =
      std::make_shared<const agents::ProcessJob>(agents::ProcessJob{build.held.pid(), build.registration.record_id});
  // Refused when the entry stopped running or already has a process. The registration is copied,
  // as the failure path, release_build and the run task still need it.
  if (!publish_build_process(*registry->runs.lock(), *key, build.registration, containment)) {
    // It never ran: ending it at its barrier leaves nothing of it.
    build.held.abandon();
    // spawn_and_register made this record; with the shell given up it has to be retired too, or it
    // would name a process that never ran its command.
    auto retire = [registration = build.registration] { return agents::retire_owned_process_record(registration); };
    (void)co_await rt::run_blocking(std::move(retire));
    co_return fail(
        std::string("Build reservation ended before process publication; the fresh build group was stopped."));
  }

  auto release = [&build] { return release_build(build); };
  auto released = co_await rt::run_blocking(std::move(release));
  // finish_build, reached through fail_reserved_build, also clears the registration and
  // containment published above.
  if (!released.has_value() || !released->has_value()) {
    std::string text = released.has_value() ? std::move(released->error())
                                            : "failed to start build: " + released.error().display();
    fail_reserved_build(app, *registry, *key, request.session_id, text);
    co_return fail(std::move(text));
  }
  // Marked only after a successful release, so it pairs with the "build_end" of the run task. It
  // must also come before mark_activity is moved into `run`.
  if (request.mark_activity) request.mark_activity("build_start");
  QZ_LOG_INFO(kTerminalLogTarget, "[build] Started build {} for session {} in {}", key->entry_id, request.session_id,
              request.working_dir);
  BuildRunStart run{.app = app,
                    .registry = registry,
                    .key = *key,
                    .session_id = request.session_id,
                    .working_dir = request.working_dir,
                    .child = std::move((*released)->child),
                    .stdout_pipe = std::move((*released)->stdout_pipe),
                    .stderr_pipe = std::move((*released)->stderr_pipe),
                    .registration = std::move(build.registration),
                    .containment = std::move(containment),
                    .mark_activity = std::move(request.mark_activity)};
  // Detached, so the caller gets its answer as soon as the shell runs; progress and the outcome
  // arrive later as events.
  rt::spawn_detached(co_await boost::asio::this_coro::executor, run_build_task(std::move(run)));
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> start_build(shell::ApplicationHandle app,
                                                              const worktree::WorkspaceWriteGate& admission,
                                                              agents::LiveSessions& live_sessions,
                                                              std::shared_ptr<BuildRegistry> registry,
                                                              BuildStartRequest request) {
  auto admitted = co_await await_worktree_lifecycle_for_terminal(request.working_dir, request.session_id, admission,
                                                                 live_sessions);
  if (!admitted.has_value()) co_return fail(std::move(admitted.error()));
  // Lives in this coroutine's frame until launch_build has returned, so admission covers the
  // reservation and the launch but not the running build.
  auto guard = std::move(*admitted);
  co_return co_await launch_build(std::move(app), std::move(registry), std::move(request));
}

}  // namespace qz::terminal
