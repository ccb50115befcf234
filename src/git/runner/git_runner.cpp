#include "git/runner/git_runner.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cerrno>
#include <thread>

#include "core/log/log.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/process/session_tree.hpp"

extern char** environ;

namespace qz::git {
namespace git_runner_detail {

constexpr const char* kGitTarget = "quillarbor_lib::git";
constexpr std::chrono::milliseconds kTermGrace{150};
constexpr std::chrono::milliseconds kGraceCheck{10};
constexpr std::chrono::milliseconds kReapGrace{2000};
constexpr std::chrono::milliseconds kDrainGrace{2000};

using Clock = std::chrono::steady_clock;

std::string joined_args(const std::vector<std::string>& args) { return fmt::format("{}", fmt::join(args, " ")); }

GitRunError runner_error(GitRunError::Kind kind, std::string text) { return GitRunError{kind, std::move(text)}; }

std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The application's environment with the settings every git run needs; a
// caller's entries replace inherited ones of the same name.
std::vector<std::string> git_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> entries = {"LC_ALL=C.UTF-8", "GIT_TERMINAL_PROMPT=0"};
  entries.insert(entries.end(), extra.begin(), extra.end());
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view inherited(*entry);
    bool replaced = false;
    for (const auto& own : entries) replaced = replaced || env_name(own) == env_name(inherited);
    if (!replaced) env.emplace_back(inherited);
  }
  env.insert(env.end(), entries.begin(), entries.end());
  return env;
}

std::optional<std::filesystem::path> git_program() {
  static const std::optional<std::filesystem::path> found =
      platform::find_on_search_path("git", platform::augmented_path());
  return found;
}

// Ends whatever is left of the session: SIGTERM first so git can drop its
// lock files, then SIGKILL and the proof that nothing is left.
Result<void, std::string> stop_git_session(pid_t leader) {
  // The usual case, git ended and left nothing behind, is proven from our
  // own children alone.
  auto members = process::child_session_members(leader);
  if (members.has_value() && members->empty()) return {};
  (void)process::signal_session(leader, SIGTERM);
  const auto grace_end = Clock::now() + kTermGrace;
  while (Clock::now() < grace_end) {
    std::this_thread::sleep_for(kGraceCheck);
    members = process::session_members(leader);
    if (members.has_value() && members->empty()) return {};
  }
  return process::terminate_session(leader);
}

GitRunError containment_error(const std::vector<std::string>& args, const std::string& error) {
  return runner_error(GitRunError::Kind::kContainmentFailed,
                      fmt::format("failed to contain the git process tree: could not prove the complete process tree "
                                  "stopped for git {}: {}",
                                  joined_args(args), error));
}

// Reads the two pipes while waiting for the child (its pidfd) or the deadline.
class OutputCollector {
 public:
  OutputCollector(fs::UniqueFd out, fs::UniqueFd err) : out_(std::move(out)), err_(std::move(err)) {}

  // Polls until the pidfd is readable (true) or `until` passes (false).
  // A failing poll is the error.
  Result<bool, IoError> pump_until_exit(int pidfd, Clock::time_point until) {
    while (true) {
      std::array<pollfd, 3> fds{pollfd{pidfd, POLLIN, 0}, pollfd{out_.get(), POLLIN, 0}, pollfd{err_.get(), POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::from_errno(errno));
      }
      take(fds[1], out_, output_.out);
      take(fds[2], err_, output_.err);
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) return true;
    }
  }

  // Reads both pipes to their end once no writer is left; stops at `until`.
  void drain(Clock::time_point until) {
    while (out_.get() >= 0 || err_.get() >= 0) {
      std::array<pollfd, 2> fds{pollfd{out_.get(), POLLIN, 0}, pollfd{err_.get(), POLLIN, 0}};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return;
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
      if (ready < 0 && errno != EINTR) return;
      take(fds[0], out_, output_.out);
      take(fds[1], err_, output_.err);
    }
  }

  GitRunOutput& output() { return output_; }

 private:
  static void take(const pollfd& polled, fs::UniqueFd& fd, std::string& sink) {
    if (fd.get() < 0 || (polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0) return;
    std::array<char, 65536> buffer{};
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got > 0) {
      sink.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      fd.reset();  // end of output, or a read error: keep what was read
    }
  }

  fs::UniqueFd out_;
  fs::UniqueFd err_;
  GitRunOutput output_;
};

// Reaps a killed child within the grace; a child that still lingers is left
// to the reaper.
void reap_killed_child(process::ChildProcess& child, const std::vector<std::string>& args) {
  pollfd fd{child.pidfd(), POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(kReapGrace.count())) <= 0) {
    QZ_LOG_WARN(kGitTarget, "[git] timed-out child did not reap within 2s: git {}", joined_args(args));
    return;
  }
  (void)child.try_wait();
}

}  // namespace git_runner_detail

GitRunError git_cancelled_error(const std::vector<std::string>& args) {
  return git_runner_detail::runner_error(GitRunError::Kind::kCancelled,
                                         fmt::format("git was cancelled: git {}", git_runner_detail::joined_args(args)));
}

std::string format_git_limit(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

Result<GitRunOutput, GitRunError> run_contained_git(const GitCommand& command, std::chrono::milliseconds limit) {
  using namespace git_runner_detail;
  using Kind = GitRunError::Kind;
  const auto program = command.program ? command.program : git_program();
  if (!program) return std::unexpected(runner_error(Kind::kSpawnFailed, "failed to run git: program not found"));

  process::ContainedSpawnOptions options{.argv = {program->string(), "-c", "core.fsmonitor=false"},
                                         .env = git_environment(command.env),
                                         .cwd = command.folder};
  options.argv.insert(options.argv.end(), command.args.begin(), command.args.end());
  auto held = process::spawn_held(options);
  if (!held.has_value()) {
    return std::unexpected(runner_error(Kind::kSpawnFailed, "failed to run git: " + held.error().display()));
  }
  const pid_t leader = held->pid();
  OutputCollector collector(held->take_stdout(), held->take_stderr());
  auto started = std::move(*held).release();
  if (!started.has_value()) {
    return std::unexpected(runner_error(Kind::kSpawnFailed, "failed to run git: " + started.error().display()));
  }
  process::ChildProcess& child = *started;

  auto exited = collector.pump_until_exit(child.pidfd(), Clock::now() + limit);
  if (!exited.has_value() || !*exited) {
    auto stopped = stop_git_session(leader);
    (void)child.kill();
    reap_killed_child(child, command.args);
    if (!stopped.has_value()) return std::unexpected(containment_error(command.args, stopped.error()));
    if (!exited.has_value()) {
      return std::unexpected(runner_error(Kind::kWaitFailed, "failed while waiting for git: " + exited.error().display()));
    }
    return std::unexpected(runner_error(
        Kind::kTimedOut, fmt::format("git timed out after {}: git {}", format_git_limit(limit), joined_args(command.args))));
  }

  auto status = child.wait_blocking();
  auto stopped = stop_git_session(leader);
  if (!stopped.has_value()) return std::unexpected(containment_error(command.args, stopped.error()));
  if (!status.has_value()) {
    return std::unexpected(runner_error(Kind::kWaitFailed, "failed while waiting for git: " + status.error().display()));
  }
  collector.drain(Clock::now() + kDrainGrace);
  GitRunOutput output = std::move(collector.output());
  output.exit_code = status->code;
  return output;
}

}  // namespace qz::git
