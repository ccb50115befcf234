#pragma once
// A home, data folder and seeded repositories in which isolated (worktree)
// sessions start and close for real through the core, with the stand-in
// agents of the tests (QZ_FAKE_CLAUDE_STREAM installed as
// ~/.local/bin/claude, and the fake_codex and fake_acp programs as
// ~/.local/bin/codex and ~/.local/bin/opencode when a benchmark asks for
// them), and the yardsticks a create or close is measured
// against: `git worktree add` / `git worktree remove` of an equal checkout and
// the stand-in agent's own start, first line and exit.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agents/app_state.hpp"
#include "agents/approval/approval_broker.hpp"
#include "core/runtime/runtime.hpp"
#include "language_services/language_service_manager.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/shell/application_handle.hpp"
#include "seeded_repository.hpp"
#include "session_flows/close/close_session.hpp"
#include "session_flows/create/session_creation.hpp"
#include "sessions/session_shutdown.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::bench {

using RigClock = std::chrono::steady_clock;

inline double millis_since(RigClock::time_point start) {
  return std::chrono::duration<double, std::milli>(RigClock::now() - start).count();
}

// Starts argv[0] with the given argv in `folder`, stdin from a pipe whose
// write end is returned in `stdin_fd` (or /dev/null when not asked for),
// output discarded.
inline pid_t spawn_quiet(const std::vector<std::string>& argv, const std::filesystem::path& folder, int* stdin_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (stdin_fd != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), ::environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
  if (stdin_fd != nullptr) *stdin_fd = pipe_fds[1];
  return pid;
}

inline int wait_exit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

enum class RigAgent { kClaude, kCodex, kOpenCode };

// What a rig holds beyond one one-file repository with the Claude stand-in.
struct RigSetup {
  const char* folder = "qz-worktree-session-rig";
  const char* fake_codex = nullptr;  // installed as ~/.local/bin/codex when given
  const char* fake_acp = nullptr;    // installed as ~/.local/bin/opencode when given
  bool five_thousand_files = false;  // project 0 seeded with 5,000 files
  RigAgent agent = RigAgent::kClaude;
  int projects = 1;  // one-file repositories project-1 .. project-(n-1) beside project 0
  // The one-file repositories' files under a clean filter (".gitattributes"
  // "* filter=x", filter.x.clean "cat"), whose checkouts the core writes
  // and settles through it.
  bool clean_filter = false;
};

class WorktreeSessionRig {
 public:
  explicit WorktreeSessionRig(const char* fake_claude, RigSetup setup = {})
      : agent_(setup.agent), clean_filter_(setup.clean_filter) {
    root_ = make_bench_folder(setup.folder);
    for (const char* name : {"home", "data", "runtime"}) std::filesystem::create_directories(root_ / name);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    ::setenv("QUILLARBOR_APP_DATA_DIR", (root_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::unsetenv("QUILLARBOR_HOME");
    std::filesystem::create_directories(claude().parent_path());
    // The search path is computed once, with ~/.local/bin present.
    (void)platform::compute_augmented_path();
    std::filesystem::copy_file(fake_claude, claude());
    std::filesystem::permissions(claude(), std::filesystem::perms::owner_all);
    if (setup.fake_codex != nullptr) {
      // A copy of its own, so that renew_codex() can give it a new stamp.
      std::filesystem::copy_file(setup.fake_codex, codex());
      std::filesystem::permissions(codex(), std::filesystem::perms::owner_all);
      std::filesystem::create_directories(root_ / "codex-home");
      ::setenv("CODEX_HOME", (root_ / "codex-home").c_str(), 1);
    }
    if (setup.fake_acp != nullptr) std::filesystem::create_symlink(setup.fake_acp, opencode());
    for (int extra = 1; extra < setup.projects; ++extra) {
      seed_one_file(project(extra), "hello " + std::to_string(extra));
    }
    if (setup.five_thousand_files) {
      seed_repository(project());
    } else {
      seed_one_file(project(), "hello");
    }
    std::filesystem::create_directories(baseline_root());
    auto database = storage::open_main_database((root_ / "data" / "quillarbor.db").string());
    if (!database.has_value()) throw std::runtime_error(database.error().display());
    state_ = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*database)));
    state_->approval_broker = std::make_shared<agents::ApprovalBroker>();
    app_.state().manage(state_);
  }
  ~WorktreeSessionRig() {
    testing::block_on(runtime_->executor(), sessions::shut_down_session_agents(*state_));
    runtime_->shutdown();
    std::filesystem::remove_all(root_);
  }
  WorktreeSessionRig(const WorktreeSessionRig&) = delete;
  WorktreeSessionRig& operator=(const WorktreeSessionRig&) = delete;

  [[nodiscard]] std::filesystem::path project(int index = 0) const {
    return index == 0 ? root_ / "project" : root_ / ("project-" + std::to_string(index));
  }
  [[nodiscard]] std::filesystem::path claude() const { return root_ / "home" / ".local" / "bin" / "claude"; }
  [[nodiscard]] std::filesystem::path codex() const { return root_ / "home" / ".local" / "bin" / "codex"; }
  // Sets the Codex stand-in's times to now: to the core a new file, whose
  // version nothing remembers.
  void renew_codex() const { ::utimensat(AT_FDCWD, codex().c_str(), nullptr, 0); }
  [[nodiscard]] std::filesystem::path opencode() const { return root_ / "home" / ".local" / "bin" / "opencode"; }
  [[nodiscard]] std::filesystem::path baseline_root() const { return root_ / "baseline"; }

  // create_session in a worktree of project `index`; the new session's id,
  // or nothing.
  std::optional<std::string> create(int index = 0) {
    session_flows::CreateSessionRequest request;
    request.project_path = project(index).string();
    request.isolation = "worktree";
    if (agent_ == RigAgent::kCodex) request.agent_id = agents::AgentId::kCodex;
    if (agent_ == RigAgent::kOpenCode) request.agent_id = agents::AgentId::kOpenCode;
    auto made = testing::block_on(runtime_->executor(), session_flows::start_new_session(app_, *state_, request));
    if (!made.has_value()) {
      error_ = made.error();
      return std::nullopt;
    }
    return made->id;
  }

  // A create of project 0 that waits for the lifecycle lock the rig holds
  // until its start has surely queued on it: from the lock's release until
  // the create lets go of it again, the create's locked part. The rig asks
  // for the lock again a moment after the release, once the create surely
  // took it, and is given it when the create releases it (the watch a Claude
  // Code start keeps after that runs outside). The session's id through `id`.
  double timed_locked_part(std::optional<std::string>& id) {
    auto take = [](std::shared_ptr<sync::AsyncMutex> gate)
        -> boost::asio::awaitable<std::shared_ptr<worktree::WorktreeLifecycleGuard>> {
      auto held = co_await worktree::acquire_worktree_lifecycle_lock(std::move(gate));
      if (!held.has_value()) co_return nullptr;
      co_return std::make_shared<worktree::WorktreeLifecycleGuard>(std::move(*held));
    };
    auto guard = testing::block_on(runtime_->executor(), take(state_->worktree_lifecycle_gate));
    if (!guard) {
      error_ = "the lifecycle lock could not be taken";
      return -1;
    }
    auto answered = std::async(std::launch::async, [this] { return create(0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto released = RigClock::now();
    guard.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    guard = testing::block_on(runtime_->executor(), take(state_->worktree_lifecycle_gate));
    const double locked = millis_since(released);
    guard.reset();
    id = answered.get();
    return id ? locked : -1;
  }

  // close_session asking for the worktree's removal (strict); whether it was
  // removed.
  bool close(const std::string& id) {
    auto closed = testing::block_on(
        runtime_->executor(), session_flows::close_session(app_, *state_, terminals_, languages_, id, false, true));
    if (!closed.has_value()) {
      error_ = closed.error();
      return false;
    }
    if (closed->error || closed->worktree_sweep != worktree::WorktreeSweepOutcome::kRemoved) {
      error_ = closed->error.value_or("the worktree was not removed");
      return false;
    }
    return true;
  }

  // `git worktree add` of a checkout like a session's, timed (-1: it failed).
  double timed_git_worktree_add(const std::string& name) {
    const auto start = RigClock::now();
    const int code = wait_exit(spawn_quiet(
        {"/usr/bin/git", "worktree", "add", "-q", "-b", "baseline/" + name, (baseline_root() / name).string()},
        project(), nullptr));
    const double elapsed = millis_since(start);
    return code == 0 ? elapsed : -1;
  }

  // The same checkout, untimed; whether it was made.
  bool git_worktree_add(const std::string& name) { return timed_git_worktree_add(name) >= 0; }

  // `git worktree remove` of what git_worktree_add made, timed (-1: it
  // failed); the branch goes untimed.
  double timed_git_worktree_remove(const std::string& name) {
    const auto start = RigClock::now();
    const int code = wait_exit(
        spawn_quiet({"/usr/bin/git", "worktree", "remove", (baseline_root() / name).string()}, project(), nullptr));
    const double elapsed = millis_since(start);
    run_in(project(), "git branch -D baseline/" + name);
    return code == 0 ? elapsed : -1;
  }

  // The stand-in Claude CLI started to its first answer (its version line).
  double timed_agent_spawn() {
    const auto start = RigClock::now();
    const int code = wait_exit(spawn_quiet({"/bin/sh", claude().string(), "--version"}, project(), nullptr));
    return code == 0 ? millis_since(start) : -1;
  }

  // The rig's agent exec'd until its first line: the Codex app-server's or
  // the ACP agent's answer to "initialize" (started with the arguments the
  // core gives it), or the Claude CLI's version line.
  double timed_agent_first_line() {
    switch (agent_) {
      case RigAgent::kClaude:
        return timed_agent_spawn();
      case RigAgent::kCodex:
        return timed_first_answer(
            {codex().string(), "app-server"},
            R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"bench","version":"1"}}})"
            "\n");
      case RigAgent::kOpenCode:
        return timed_first_answer(
            {opencode().string(), "acp", "--cwd", project().string()},
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"clientInfo":{"name":"bench","version":"1"}}})"
            "\n");
    }
    return -1;
  }

  // The stand-in agent's own exit: started and left waiting on its input
  // (untimed), then SIGTERM to reaped, timed.
  double timed_agent_exit() {
    int input = -1;
    const pid_t pid = spawn_quiet({"/bin/sh", claude().string(), "--output-format", "stream-json"}, project(), &input);
    if (pid <= 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto start = RigClock::now();
    ::kill(pid, SIGTERM);
    (void)wait_exit(pid);
    const double elapsed = millis_since(start);
    ::close(input);
    return elapsed;
  }

  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  // argv exec'd in project 0, `request` written to its stdin, timed until
  // the first line it writes back (-1: no answer).
  double timed_first_answer(const std::vector<std::string>& argv, const std::string& request) {
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, project().c_str());
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const auto start = RigClock::now();
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), ::environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    bool answered = false;
    if (spawned && ::write(to_child[1], request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char byte = 0;
      while (::read(from_child[0], &byte, 1) == 1) {
        if (byte == '\n') {
          answered = true;
          break;
        }
      }
    }
    const double elapsed = millis_since(start);
    ::close(to_child[1]);
    ::close(from_child[0]);
    if (spawned) (void)wait_exit(pid);
    return answered ? elapsed : -1;
  }

  // A repository of one README.md holding `text` (and the filter's
  // ".gitattributes" with `clean_filter_`), committed on main.
  void seed_one_file(const std::filesystem::path& folder, const std::string& text) const {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "README.md") << text << "\n";
    if (clean_filter_) std::ofstream(folder / ".gitattributes") << "* filter=x\n";
    run_in(folder, "git init -q -b main && git add -A && git -c user.name=b -c user.email=b@b commit -q -m seed");
    if (clean_filter_) run_in(folder, "git config filter.x.clean cat");
  }

  RigAgent agent_;
  bool clean_filter_;
  std::filesystem::path root_;
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(4);
  std::shared_ptr<agents::AppState> state_;
  shell::ApplicationHandle app_;
  terminal::TerminalPool terminals_;
  language_services::LanguageServiceManager languages_;
  std::string error_;
};

}  // namespace qz::bench
