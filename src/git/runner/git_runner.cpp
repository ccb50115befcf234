/*
 * Runs git as a contained child under a time limit and turns each ending into output or a typed
 * GitRunError. run_contained_git picks the program, reads which programs the repository's
 * configuration names, may refuse the run, and has the arguments and environment built;
 * spawn_git_child then starts the process and maps its outcome. A nonzero exit is not an error at
 * this level, so callers test both the Result and exit_code. The git path found on the search path
 * is the only state kept between calls.
 */
#include "git/runner/git_runner.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "git/runner/git_invocation.hpp"
#include "git/runner/git_runner_internal.hpp"
#include "git/runner/repository_programs.hpp"
#include "platform/dirs/search_path.hpp"
#include "platform/process/captured_run.hpp"

namespace qz::git {
namespace git_runner_detail {

constexpr const char* kRunnerTarget = "quillarbor_lib::git::runner";

// For messages only: arguments are joined without quoting, so one argument "a b" looks like two.
std::string joined_args(const std::vector<std::string>& args) { return fmt::format("{}", fmt::join(args, " ")); }

GitRunError runner_error(GitRunError::Kind kind, std::string text) { return GitRunError{kind, std::move(text)}; }

GitRunError containment_error(const std::vector<std::string>& args, const std::string& error) {
  return runner_error(GitRunError::Kind::kContainmentFailed,
                      fmt::format("failed to contain the git process tree: could not prove the complete process tree "
                                  "stopped for git {}: {}",
                                  joined_args(args), error));
}

}  // namespace git_runner_detail

std::optional<std::filesystem::path> search_path_git() {
  // Looked up once, on first use, and kept for the life of the process. A failed lookup is kept
  // too, so a git installed later is not found until a restart.
  static const std::optional<std::filesystem::path> found =
      platform::find_on_search_path("git", platform::augmented_path());
  return found;
}

// `argv_tail` is what git receives, while `shown_args` appears only in error texts, which
// therefore show the caller's command without the options the runner adds.
Result<GitRunOutput, GitRunError> spawn_git_child(const std::filesystem::path& program,
                                                  std::vector<std::string> argv_tail, std::vector<std::string> env,
                                                  const std::filesystem::path& folder,
                                                  const std::vector<std::string>& shown_args,
                                                  std::chrono::milliseconds limit,
                                                  const process::RunningChildHook& on_started) {
  using namespace git_runner_detail;
  using Kind = GitRunError::Kind;
  // A mark of its own, so that what git starts is ended with it even after
  // leaving git's session (a helper that daemonizes with setsid).
  process::ContainedSpawnOptions options{
      .argv = {program.string()}, .env = std::move(env), .cwd = folder, .tree_mark = ids::new_uuid_v4()};
  process::run_just_below_application(options);
  options.argv.insert(options.argv.end(), std::make_move_iterator(argv_tail.begin()),
                      std::make_move_iterator(argv_tail.end()));
  auto run = process::run_contained_capture(options, limit, on_started);
  switch (run.kind) {
    case process::CapturedRun::Kind::kExited:
      return GitRunOutput{.out = std::move(run.out), .err = std::move(run.err), .exit_code = run.status.code};
    case process::CapturedRun::Kind::kSpawnFailed:
      return std::unexpected(runner_error(Kind::kSpawnFailed, "failed to run git: " + run.error));
    case process::CapturedRun::Kind::kContainmentFailed:
      return std::unexpected(containment_error(shown_args, run.error));
    case process::CapturedRun::Kind::kWaitFailed:
      return std::unexpected(runner_error(Kind::kWaitFailed, "failed while waiting for git: " + run.error));
    // Leaves the switch for the return below it. With no default case, a newly added Kind would
    // also end up reported as a timeout unless it gets a case of its own.
    case process::CapturedRun::Kind::kTimedOut:
      break;
  }
  return std::unexpected(runner_error(
      Kind::kTimedOut, fmt::format("git timed out after {}: git {}", format_git_limit(limit), joined_args(shown_args))));
}

GitRunError git_cancelled_error(const std::vector<std::string>& args) {
  return git_runner_detail::runner_error(GitRunError::Kind::kCancelled,
                                         fmt::format("git was cancelled: git {}", git_runner_detail::joined_args(args)));
}

std::string format_git_limit(std::chrono::milliseconds limit) {
  // Whole seconds are shortened: 10000 ms gives "10s", while 1500 ms stays "1500ms".
  if (limit.count() % 1000 == 0) return fmt::format("{}s", limit.count() / 1000);
  return fmt::format("{}ms", limit.count());
}

Result<GitRunOutput, GitRunError> run_contained_git(const GitCommand& command, std::chrono::milliseconds limit) {
  using namespace git_runner_detail;
  // A program set on the command takes precedence, and the search path is then not consulted.
  const auto program = command.program ? command.program : search_path_git();
  if (!program) return std::unexpected(runner_error(GitRunError::Kind::kSpawnFailed, "failed to run git: program not found"));

  // Stays empty for kUsersWrite, whose configuration git_run_config finishes before it looks at
  // these lists.
  RepositoryConfigPrograms programs;
  if (command.repository_programs != RepositoryPrograms::kUsersWrite) {
    // A failed read ends the run, because without the names git_run_config could not override
    // those programs.
    QZ_TRY(programs, read_repository_config_programs(command.folder));
    if (auto refusal = unfiltered_store_refusal(command, programs)) {
      return std::unexpected(runner_error(GitRunError::Kind::kRefused, std::move(*refusal)));
    }
    // Hooks are off whenever this is reached: git_run_config points core.hooksPath at /dev/null in
    // each mode but kUsersWrite.
    if (runs_hook_bearing_command(command.args)) {
      QZ_LOG_DEBUG(kRunnerTarget, "[git] repository hooks are off for the core's own git {} in {}",
                   joined_args(command.args), command.folder.string());
    }
  }
  // A clean filter switched off would make the refresh compare unfiltered
  // content with what was stored filtered.
  const bool refreshes_index = command.refreshes_index &&
                               command.repository_programs == RepositoryPrograms::kOff &&
                               programs.clean_filters.empty();
  // command.env is passed as the extra entries, which come last, so a caller's GIT_INDEX_FILE
  // survives although an inherited one is dropped.
  auto env = git_run_environment(git_run_config(command, programs, *program), command.env);
  // With args {"status"} and no index refresh, git receives "--no-pager --no-optional-locks
  // status", while an error text shows just "git status".
  return spawn_git_child(*program, git_invocation_args(command.args, refreshes_index), std::move(env),
                         command.folder, command.args, limit, command.on_started);
}

}  // namespace qz::git
