/*
 * Starts a shell in a new pseudo-terminal and enters it in the pool with a running output reader.
 * spawn_terminal checks the session under its locks, runs start_shell on the blocking pool, and
 * builds the pool record and the reader's input from the result. start_shell keeps the child held
 * until its group is recorded and its channel and pidfd exist, and only then lets it run. The pool
 * record and the reader share the channel and the two atomics, which is how a later close and the
 * reader work together.
 */
#include "terminal/terminal_spawn.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "core/app_error.hpp"
#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/process/session_tree.hpp"
#include "platform/pty/pty_channel.hpp"
#include "terminal/dev_server_events.hpp"
#include "terminal/terminal_messages.hpp"
#include "terminal/terminal_pool.hpp"
#include "terminal/terminal_reader.hpp"
#include "worktree/proof/cleanup_proof.hpp"

// The C library's null-terminated environment array. It is declared outside the namespace so that
// it names that global.
extern char** environ;

namespace qz::terminal {
namespace terminal_spawn_detail {

// What the blocking part of a creation hands back: a shell that runs, with
// its group recorded.
struct StartedShell {
  // Symbolic links are resolved here. This form goes into the ownership record and the pool's
  // table, while the shell itself starts in the path as requested.
  std::string canonical_cwd;
  agents::PersistedProcessRecord registration;
  std::shared_ptr<pty::PtyChannel> channel;
  process::ChildProcess child;
  // The child moves into the reader, so the pool record needs its own way to kill the shell. A
  // pidfd stays bound to that one process even if its pid number is used again.
  std::shared_ptr<fs::UniqueFd> killer_pidfd;
};

// Blocks, so it belongs on the blocking pool. The order matters: whatever can be refused without a
// process is checked before the spawn.
Result<StartedShell> start_shell(const TerminalSpawnRequest& request, const std::string& terminal_id, bool dev_server) {
  auto opened = pty::open_pseudo_terminal({.rows = 24, .cols = 80});
  if (!opened.has_value()) return fail(AppError::terminal("Failed to open PTY: " + opened.error().display()));
  pty::PseudoTerminal terminal = std::move(*opened);
  std::error_code error;
  // The overload with an error code does not throw; a path that cannot be examined is refused like
  // a missing one.
  if (!std::filesystem::is_directory(request.cwd, error)) {
    return fail(AppError::terminal("Working directory does not exist: " + request.cwd));
  }
  const auto canonical = std::filesystem::canonical(request.cwd, error);
  if (error) return fail(AppError::terminal("Working directory cannot be resolved exactly: " + error.message()));
  const agents::OwnedProcessKind kind =
      dev_server ? agents::OwnedProcessKind::kDevServerGroup : agents::OwnedProcessKind::kIntegratedTerminalGroup;
  // The checkout is marked before the shell exists, so no shell runs in a managed worktree that
  // could not be protected.
  if (git::is_within_managed_worktree_roots(canonical)) {
    if (auto marked =
            worktree::protect_checkout_from_cleanup(canonical, dev_server ? "Preview terminal" : "integrated terminal");
        !marked.has_value()) {
      return fail(AppError::terminal(marked.error()));
    }
  }

  // One search path serves both the lookup of the program and the child's PATH, so the two agree.
  const std::string search_path = platform::augmented_path();
  process::ContainedSpawnOptions options{
      .argv = terminal_command_line(request.shell, request.args.value_or(std::vector<std::string>{}), search_path),
      .env = terminal_environment(search_path),
      .cwd = std::filesystem::path(request.cwd),
      .nice_increment = 0,
      .tree_mark = agents::new_tree_mark(),
      .controlling_terminal = terminal.slave_path};
  auto held = process::spawn_held(options);
  if (!held.has_value()) return fail(spawn_shell_failed(held.error().display()));
  const pid_t pid = held->pid();
  // Checked before the cast below: a pid of -1 would turn into 4294967295 and be recorded as an
  // owned process.
  if (pid <= 0) {
    held->abandon();
    return fail(AppError::terminal("Terminal started without an OS process id; it was stopped safely."));
  }
  auto registered = agents::register_process_ownership(static_cast<std::uint32_t>(pid), kind, request.session_id,
                                                       canonical.string(), held->tree_mark());
  // An unrecorded group could not be ended by a later close, so the whole session is killed while
  // the child is still held.
  if (!registered.has_value()) {
    (void)process::signal_session(pid, SIGKILL, held->tree_mark());
    held->abandon();
    return fail(AppError::terminal("Terminal process-group ownership could not be recorded; the process was stopped: " +
                                   registered.error().display()));
  }
  QZ_LOG_DEBUG(kTerminalLogTarget, "[pty] Registered terminal group {} as {} (terminal: {}, session: {})", pid,
               agents::debug_name(kind), terminal_id, request.session_id);
  // Opened while the child is still held, before the reader can reap it and free the pid.
  auto killer = process::open_pidfd(pid);
  auto channel = pty::PtyChannel::create(std::move(terminal.master));
  if (!killer.has_value() || !channel.has_value()) {
    // The shell is given up first and its record retired after, so a living process does not lose
    // its record.
    held->abandon();
    (void)agents::retire_owned_process_record(*registered);
    return fail(take_writer_failed(!channel.has_value() ? channel.error().display() : killer.error().display()));
  }
  // From here the shell may run. The held object is consumed by this call and must not be used
  // again.
  auto child = std::move(*held).release();
  if (!child.has_value()) {
    (void)agents::retire_owned_process_record(*registered);
    return fail(spawn_shell_failed(child.error().display()));
  }
  return StartedShell{canonical.string(), std::move(*registered), std::move(*channel), std::move(*child),
                      std::make_shared<fs::UniqueFd>(std::move(*killer))};
}

AppError shutdown_in_progress(const std::string& session_id) {
  return AppError::terminal("Terminal creation was rejected because session shutdown is in progress: " + session_id);
}

}  // namespace terminal_spawn_detail

std::vector<std::string> terminal_command_line(const std::optional<std::string>& shell,
                                               const std::vector<std::string>& args, const std::string& search_path) {
  std::string program;
  // A given shell is used even if it is empty, whereas an empty SHELL variable counts as unset and
  // falls through to /bin/sh.
  if (shell) {
    program = *shell;
  } else if (const char* user_shell = std::getenv("SHELL"); user_shell != nullptr && *user_shell != '\0') {
    program = user_shell;
  } else {
    program = "/bin/sh";
  }
  if (program.find('/') == std::string::npos) {
    // For example, "zsh" may become "/usr/bin/zsh". A name that is not found stays as it is, and
    // the failure shows at the spawn.
    if (auto found = platform::find_on_search_path(program, search_path)) program = found->string();
  }
  std::vector<std::string> argv{std::move(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> terminal_environment(const std::string& search_path) {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // The equals sign is part of each prefix, so TERMINFO=... is kept while TERM=... is dropped.
    // Removing the old entries first leaves one TERM and one PATH after the additions below.
    if (text.starts_with("NODE_PATH=") || text.starts_with("TERM=") || text.starts_with("PATH=")) continue;
    env.emplace_back(text);
  }
  env.push_back("TERM=xterm-256color");
  env.push_back("PATH=" + search_path);
  return env;
}

boost::asio::awaitable<Result<std::string>> spawn_terminal(TerminalPool& pool, shell::ApplicationHandle app,
                                                           TerminalSpawnRequest request) {
  using namespace terminal_spawn_detail;
  auto record = co_await get_or_create_shutdown_record(pool, request.session_id);
  // Both values are read before waiting for the lock and compared after it. If the generation goes
  // from 4 to 5 during the wait, the creation is refused even though active is false again.
  const bool was_active = record->active.load();
  const std::uint64_t generation = record->generation.load();
  auto held_session = co_await record->lock.lock();
  if (was_active || record->active.load() || record->generation.load() != generation) {
    co_return fail(shutdown_in_progress(request.session_id));
  }
  // The three table locks are nested in the order sessions, terminals, workdirs; code that holds
  // more than one of them must keep this order.
  auto sessions = co_await pool.session_terminals.lock();
  if (auto listed = sessions->find(request.session_id);
      listed != sessions->end() && listed->second.size() >= kMaxTerminalsPerSession) {
    co_return fail(AppError::terminal("Maximum 6 terminals per session"));
  }
  auto terminals = co_await pool.terminals.lock();
  auto workdirs = co_await pool.terminal_workdirs.lock();

  const std::string terminal_id = request.terminal_id.value_or(ids::new_uuid_v4());
  const bool dev_server = is_dev_server_session(request.session_id);
  // The references point into this coroutine's frame, which has to stay alive until the step is
  // done.
  auto start = [&request, &terminal_id, dev_server] { return start_shell(request, terminal_id, dev_server); };
  auto started_job = co_await rt::run_blocking(std::move(start));
  // The outer error means that the pool could not run the step; the inner one already carries
  // start_shell's own text and is passed on unchanged.
  if (!started_job.has_value()) co_return fail(spawn_shell_failed(started_job.error().display()));
  if (!started_job->has_value()) co_return fail(std::move(started_job->error()));
  StartedShell started = std::move(**started_job);

  auto entry = std::make_shared<TerminalRecord>();
  // Held weakly, so a terminal's record does not keep the application alive.
  entry->app = shell::WeakApplicationHandle(app);
  entry->session_id = request.session_id;
  entry->group_registration = started.registration;
  entry->pid = started.registration.child.pid;
  entry->writer = started.channel;
  entry->master = started.channel;
  // The callback holds its own reference to the channel, so it works whether or not writer and
  // master are still set.
  entry->stop_signal = [channel = started.channel] { channel->stop(); };
  entry->killer = [pidfd = started.killer_pidfd] { (void)process::signal_pidfd(pidfd->get(), SIGKILL); };
  entry->is_dev_server = dev_server;
  TerminalReaderStart reader{.app = app,
                             .terminal_id = terminal_id,
                             .session_id = request.session_id,
                             .group_registration = started.registration,
                             .channel = started.channel,
                             .child = std::move(started.child),
                             .group_state = entry->group_state,
                             .shutdown_requested = entry->shutdown_requested,
                             .is_dev_server = dev_server,
                             .detect_port = std::move(request.detect_port)};
  // Output events may be sent before this function returns. The table locks are still held, so a
  // close cannot find the terminal until its record is complete.
  entry->reader_task.emplace(start_terminal_reader(co_await boost::asio::this_coro::executor, std::move(reader)));

  terminals->insert_or_assign(terminal_id, std::move(entry));
  (*sessions)[request.session_id].push_back(terminal_id);
  workdirs->insert_or_assign(terminal_id, started.canonical_cwd);
  QZ_LOG_INFO(kTerminalLogTarget, "Created terminal {} for session {}", terminal_id, request.session_id);
  co_return terminal_id;
}

}  // namespace qz::terminal
