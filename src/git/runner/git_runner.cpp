#include "git/runner/git_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/dirs/search_path.hpp"
#include "platform/process/captured_run.hpp"

extern char** environ;

namespace qz::git {
namespace git_runner_detail {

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

GitRunError containment_error(const std::vector<std::string>& args, const std::string& error) {
  return runner_error(GitRunError::Kind::kContainmentFailed,
                      fmt::format("failed to contain the git process tree: could not prove the complete process tree "
                                  "stopped for git {}: {}",
                                  joined_args(args), error));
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
  auto run = process::run_contained_capture(options, limit, command.on_started);
  switch (run.kind) {
    case process::CapturedRun::Kind::kExited:
      return GitRunOutput{.out = std::move(run.out), .err = std::move(run.err), .exit_code = run.status.code};
    case process::CapturedRun::Kind::kSpawnFailed:
      return std::unexpected(runner_error(Kind::kSpawnFailed, "failed to run git: " + run.error));
    case process::CapturedRun::Kind::kContainmentFailed:
      return std::unexpected(containment_error(command.args, run.error));
    case process::CapturedRun::Kind::kWaitFailed:
      return std::unexpected(runner_error(Kind::kWaitFailed, "failed while waiting for git: " + run.error));
    case process::CapturedRun::Kind::kTimedOut:
      break;
  }
  return std::unexpected(runner_error(
      Kind::kTimedOut, fmt::format("git timed out after {}: git {}", format_git_limit(limit), joined_args(command.args))));
}

}  // namespace qz::git
