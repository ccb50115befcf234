// create_session and close_session of isolated (worktree) sessions, each
// against what git and the agent need for the same step in the same run:
//   - close with worktree removal at 1 and 5,000 files against
//     `git worktree remove` of an equal worktree plus the stand-in agent's
//     own exit (SIGTERM to reaped); target ratio <= 2;
//   - create in a worktree against `git worktree add` plus a spawn of the
//     stand-in agent (started to its first answer); target ratio <= 2;
//   - close and create with 200 live worktree sessions against the same call
//     with 3 live; target ratio <= 1.5;
//   - create in a worktree (1 file) until it answers, against `git worktree
//     add -b` plus an exec of the stand-in agent until its first line (the
//     Codex app-server's answer to "initialize", the Claude CLI's version
//     line), alternating; target ratio <= 2 for Codex, Claude Code reported;
//   - 4 creates at once on 4 repositories, when each answers, against one
//     create and its locked part (from the lifecycle lock's grant to its
//     answer) in the same run; target: the 4th within one create plus 3x the
//     locked part, and <= 2x one create.
// The agents are the stand-in CLIs of the tests
// (tests/fakes/fake_claude_stream.sh as ~/.local/bin/claude, the fake_codex
// program as ~/.local/bin/codex).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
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

extern char** environ;

namespace {

using namespace qz;
using Clock = std::chrono::steady_clock;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Starts argv[0] with the given argv, stdin from a pipe whose write end is
// returned in `stdin_fd` (or /dev/null when not asked for), output discarded.
pid_t spawn_quiet(const std::vector<std::string>& argv, const std::filesystem::path& folder, int* stdin_fd) {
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
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
  if (stdin_fd != nullptr) *stdin_fd = pipe_fds[1];
  return pid;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A home, data folder and seeded repository in which sessions start for real.
enum class Agent { kClaude, kCodex };

class SessionWorktreeRig {
 public:
  explicit SessionWorktreeRig(bool five_thousand_files, Agent agent = Agent::kClaude, int projects = 1)
      : agent_(agent) {
    root_ = bench::make_bench_folder("qz-session-worktree-bench");
    for (const char* name : {"home", "data", "runtime"}) std::filesystem::create_directories(root_ / name);
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    ::setenv("QUILLARBOR_APP_DATA_DIR", (root_ / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    ::unsetenv("QUILLARBOR_HOME");
    std::filesystem::create_directories(claude().parent_path());
    // The search path is computed once, with ~/.local/bin present.
    (void)platform::compute_augmented_path();
    std::filesystem::copy_file(QZ_FAKE_CLAUDE_STREAM, claude());
    std::filesystem::permissions(claude(), std::filesystem::perms::owner_all);
    std::filesystem::create_symlink(QZ_FAKE_CODEX, codex());
    std::filesystem::create_directories(root_ / "codex-home");
    ::setenv("CODEX_HOME", (root_ / "codex-home").c_str(), 1);
    for (int extra = 1; extra < projects; ++extra) {
      std::filesystem::create_directories(project(extra));
      std::ofstream(project(extra) / "README.md") << "hello " << extra << "\n";
      bench::run_in(project(extra),
                    "git init -q -b main && git add -A && git -c user.name=b -c user.email=b@b commit -q -m seed");
    }
    if (five_thousand_files) {
      bench::seed_repository(project());
    } else {
      std::filesystem::create_directories(project());
      std::ofstream(project() / "README.md") << "hello\n";
      bench::run_in(project(),
                    "git init -q -b main && git add -A && git -c user.name=b -c user.email=b@b commit -q -m seed");
    }
    std::filesystem::create_directories(baseline_root());
    auto database = storage::open_main_database((root_ / "data" / "quillarbor.db").string());
    if (!database.has_value()) throw std::runtime_error(database.error().display());
    state_ = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*database)));
    state_->approval_broker = std::make_shared<agents::ApprovalBroker>();
    app_.state().manage(state_);
  }
  ~SessionWorktreeRig() {
    testing::block_on(runtime_->executor(), sessions::shut_down_session_agents(*state_));
    runtime_->shutdown();
    std::filesystem::remove_all(root_);
  }
  SessionWorktreeRig(const SessionWorktreeRig&) = delete;
  SessionWorktreeRig& operator=(const SessionWorktreeRig&) = delete;

  [[nodiscard]] std::filesystem::path project(int index = 0) const {
    return index == 0 ? root_ / "project" : root_ / ("project-" + std::to_string(index));
  }
  [[nodiscard]] std::filesystem::path claude() const { return root_ / "home" / ".local" / "bin" / "claude"; }
  [[nodiscard]] std::filesystem::path codex() const { return root_ / "home" / ".local" / "bin" / "codex"; }
  [[nodiscard]] std::filesystem::path baseline_root() const { return root_ / "baseline"; }

  // create_session in a worktree of project `index`; the new session's id,
  // or nothing.
  std::optional<std::string> create(int index = 0) {
    session_flows::CreateSessionRequest request;
    request.project_path = project(index).string();
    request.isolation = "worktree";
    if (agent_ == Agent::kCodex) request.agent_id = agents::AgentId::kCodex;
    auto made = testing::block_on(runtime_->executor(), session_flows::start_new_session(app_, *state_, request));
    if (!made.has_value()) {
      error_ = made.error();
      return std::nullopt;
    }
    return made->id;
  }

  // A create of project 0 that waits for the lifecycle lock the rig holds
  // until its start has surely queued on it: from the lock's release to the
  // answer, the create's locked part (and the little it does after the
  // release); the session's id through `id`.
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
    const auto released = Clock::now();
    guard.reset();
    id = answered.get();
    return id ? millis_since(released) : -1;
  }

  // close_session asking for the worktree's removal; whether it was removed.
  bool close(const std::string& id) {
    auto closed = testing::block_on(runtime_->executor(), session_flows::close_session(app_, *state_, terminals_,
                                                                                       languages_, id, false, true));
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

  // `git worktree add` of a checkout like a session's, timed.
  double timed_git_worktree_add(const std::string& name) {
    const auto start = Clock::now();
    const int code = wait_exit(spawn_quiet({"/usr/bin/git", "worktree", "add", "-q", "-b", "baseline/" + name,
                                            (baseline_root() / name).string()},
                                           project(), nullptr));
    const double elapsed = millis_since(start);
    return code == 0 ? elapsed : -1;
  }

  // `git worktree remove` of what timed_git_worktree_add made, timed; the
  // branch goes untimed.
  double timed_git_worktree_remove(const std::string& name) {
    const auto start = Clock::now();
    const int code = wait_exit(
        spawn_quiet({"/usr/bin/git", "worktree", "remove", (baseline_root() / name).string()}, project(), nullptr));
    const double elapsed = millis_since(start);
    bench::run_in(project(), "git branch -D baseline/" + name);
    return code == 0 ? elapsed : -1;
  }

  // The stand-in agent started to its first answer (its version line).
  double timed_agent_spawn() {
    const auto start = Clock::now();
    const int code = wait_exit(spawn_quiet({"/bin/sh", claude().string(), "--version"}, project(), nullptr));
    return code == 0 ? millis_since(start) : -1;
  }

  // The rig's agent exec'd until its first line: the Codex app-server's
  // answer to "initialize", or the Claude CLI's version line.
  double timed_agent_first_line() {
    if (agent_ == Agent::kClaude) return timed_agent_spawn();
    int to_child[2] = {-1, -1};
    int from_child[2] = {-1, -1};
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, project().c_str());
    const std::string program = codex().string();
    std::vector<char*> args = {const_cast<char*>(program.c_str()), const_cast<char*>("app-server"), nullptr};
    const auto start = Clock::now();
    pid_t pid = -1;
    const bool spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    bool answered = false;
    if (spawned) {
      const std::string line =
          R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"bench","version":"1"}}})"
          "\n";
      if (::write(to_child[1], line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
        char byte = 0;
        while (::read(from_child[0], &byte, 1) == 1) {
          if (byte == '\n') {
            answered = true;
            break;
          }
        }
      }
    }
    const double elapsed = millis_since(start);
    ::close(to_child[1]);
    ::close(from_child[0]);
    if (spawned) (void)wait_exit(pid);
    return answered ? elapsed : -1;
  }

  // The stand-in agent's own exit: started and left waiting on its input
  // (untimed), then SIGTERM to reaped, timed.
  double timed_agent_exit() {
    int input = -1;
    const pid_t pid = spawn_quiet({"/bin/sh", claude().string(), "--output-format", "stream-json"}, project(), &input);
    if (pid <= 0) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto start = Clock::now();
    ::kill(pid, SIGTERM);
    (void)wait_exit(pid);
    const double elapsed = millis_since(start);
    ::close(input);
    return elapsed;
  }

  [[nodiscard]] const std::string& error() const { return error_; }
  void fail(std::string error) { error_ = std::move(error); }

 private:
  Agent agent_;
  std::filesystem::path root_;
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(4);
  std::shared_ptr<agents::AppState> state_;
  shell::ApplicationHandle app_;
  terminal::TerminalPool terminals_;
  language_services::LanguageServiceManager languages_;
  std::string error_;
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Per round: one session created and closed (both timed), and beside them
// the git and agent yardsticks of the same step.
struct RoundFigures {
  std::vector<double> create, close, git_add, git_remove, agent_spawn, agent_exit;
};

bool run_round(SessionWorktreeRig& rig, int round, RoundFigures& figures) {
  auto start = Clock::now();
  const auto id = rig.create();
  if (!id) return false;
  figures.create.push_back(millis_since(start));
  start = Clock::now();
  if (!rig.close(*id)) return false;
  figures.close.push_back(millis_since(start));
  const std::string name = "round-" + std::to_string(round);
  figures.git_add.push_back(rig.timed_git_worktree_add(name));
  figures.git_remove.push_back(rig.timed_git_worktree_remove(name));
  figures.agent_spawn.push_back(rig.timed_agent_spawn());
  figures.agent_exit.push_back(rig.timed_agent_exit());
  return std::ranges::none_of(figures.git_add, [](double v) { return v < 0; }) &&
         std::ranges::none_of(figures.git_remove, [](double v) { return v < 0; });
}

void report_against_git(benchmark::State& state, const RoundFigures& figures) {
  const double close = median(figures.close);
  const double create = median(figures.create);
  const double close_yardstick = median(figures.git_remove) + median(figures.agent_exit);
  const double create_yardstick = median(figures.git_add) + median(figures.agent_spawn);
  state.counters["close_ms"] = close;
  state.counters["git_remove_plus_exit_ms"] = close_yardstick;
  state.counters["close_ratio"] = close / close_yardstick;
  state.counters["create_ms"] = create;
  state.counters["git_add_plus_spawn_ms"] = create_yardstick;
  state.counters["create_ratio"] = create / create_yardstick;
}

void run_against_git(benchmark::State& state, bool five_thousand_files) {
  SessionWorktreeRig rig(five_thousand_files);
  RoundFigures figures;
  int round = 0;
  for (auto _ : state) {
    if (!run_round(rig, round++, figures)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
  }
  report_against_git(state, figures);
}

void BM_WorktreeSessionAgainstGit1File(benchmark::State& state) { run_against_git(state, false); }
BENCHMARK(BM_WorktreeSessionAgainstGit1File)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

void BM_WorktreeSessionAgainstGit5000Files(benchmark::State& state) { run_against_git(state, true); }
BENCHMARK(BM_WorktreeSessionAgainstGit5000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

// Create and close of one more session while `live` worktree sessions stay
// open; the figures of 3 live sessions are measured first in the same run.
void BM_WorktreeSessionWithManyLive(benchmark::State& state) {
  SessionWorktreeRig rig(false);
  constexpr int kRounds = 6;
  auto measure = [&](RoundFigures& figures) {
    for (int round = 0; round < kRounds; ++round) {
      auto start = Clock::now();
      const auto id = rig.create();
      if (!id) return false;
      figures.create.push_back(millis_since(start));
      start = Clock::now();
      if (!rig.close(*id)) return false;
      figures.close.push_back(millis_since(start));
    }
    return true;
  };
  auto open_until = [&](int count, int& open) {
    for (; open < count; ++open) {
      if (!rig.create()) return false;
    }
    return true;
  };
  RoundFigures few;
  RoundFigures many;
  for (auto _ : state) {
    int open = 0;
    if (!open_until(3, open) || !measure(few) || !open_until(200, open) || !measure(many)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
  }
  state.counters["close_3_ms"] = median(few.close);
  state.counters["close_200_ms"] = median(many.close);
  state.counters["close_ratio"] = median(many.close) / median(few.close);
  state.counters["create_3_ms"] = median(few.create);
  state.counters["create_200_ms"] = median(many.create);
  state.counters["create_ratio"] = median(many.create) / median(few.create);
}
BENCHMARK(BM_WorktreeSessionWithManyLive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

Agent agent_of(const benchmark::State& state) { return state.range(0) == 0 ? Agent::kCodex : Agent::kClaude; }

// (a) Per round, alternating: one create until it answers (timed; the
// session closed untimed), then `git worktree add -b` and the agent's exec
// to its first line (timed).
void BM_CreateUntilAnswerAgainstFloor(benchmark::State& state) {
  SessionWorktreeRig rig(false, agent_of(state));
  std::vector<double> create;
  std::vector<double> git_add;
  std::vector<double> first_line;
  int round = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const auto id = rig.create();
    if (!id) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
    create.push_back(millis_since(start));
    if (!rig.close(*id)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
    const std::string name = "floor-" + std::to_string(round++);
    git_add.push_back(rig.timed_git_worktree_add(name));
    first_line.push_back(rig.timed_agent_first_line());
    (void)rig.timed_git_worktree_remove(name);
    if (git_add.back() < 0 || first_line.back() < 0) {
      state.SkipWithError("the floor's git or agent run failed");
      return;
    }
  }
  const double floor = median(git_add) + median(first_line);
  state.counters["create_ms"] = median(create);
  state.counters["git_add_ms"] = median(git_add);
  state.counters["agent_first_line_ms"] = median(first_line);
  state.counters["floor_ms"] = floor;
  state.counters["ratio"] = median(create) / floor;
}
BENCHMARK(BM_CreateUntilAnswerAgainstFloor)
    ->ArgName("claude")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

// (b) Per round: one create alone (timed, then closed), its locked part
// (timed, then closed), then 4 creates started at once on 4 repositories,
// each answer's time from the start (then all closed).
void BM_FourConcurrentCreates(benchmark::State& state) {
  constexpr int kCreates = 4;
  SessionWorktreeRig rig(false, agent_of(state), kCreates);
  std::vector<double> one;
  std::vector<double> locked;
  std::vector<std::vector<double>> answers(kCreates);
  auto close_all = [&](const std::vector<std::optional<std::string>>& ids) {
    bool all = true;
    for (const auto& id : ids) all = id && rig.close(*id) && all;
    return all;
  };
  for (auto _ : state) {
    auto start = Clock::now();
    const auto single = rig.create();
    one.push_back(millis_since(start));
    std::optional<std::string> locked_id;
    locked.push_back(rig.timed_locked_part(locked_id));
    if (!close_all({single, locked_id}) || locked.back() < 0) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
    std::vector<std::future<std::pair<std::optional<std::string>, double>>> running;
    start = Clock::now();
    for (int index = 0; index < kCreates; ++index) {
      running.push_back(std::async(std::launch::async, [&rig, index, start] {
        auto id = rig.create(index);
        return std::pair(std::move(id), millis_since(start));
      }));
    }
    std::vector<std::optional<std::string>> ids;
    std::vector<double> times;
    for (auto& one_running : running) {
      auto [id, at] = one_running.get();
      ids.push_back(std::move(id));
      times.push_back(at);
    }
    std::sort(times.begin(), times.end());
    for (int index = 0; index < kCreates; ++index) answers[index].push_back(times[index]);
    if (!close_all(ids)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
  }
  const double single = median(one);
  const double locked_part = median(locked);
  for (int index = 0; index < kCreates; ++index) {
    state.counters["answer_" + std::to_string(index + 1) + "_ms"] = median(answers[index]);
  }
  state.counters["one_create_ms"] = single;
  state.counters["locked_part_ms"] = locked_part;
  state.counters["fourth_vs_one"] = median(answers[kCreates - 1]) / single;
  state.counters["fourth_vs_one_plus_3_locked"] = median(answers[kCreates - 1]) / (single + 3 * locked_part);
}
BENCHMARK(BM_FourConcurrentCreates)
    ->ArgName("claude")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
