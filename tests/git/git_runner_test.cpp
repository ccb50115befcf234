/*
 * Runs git, or a shell script in its place, through the runner and its wrappers and checks what
 * comes back and what is left behind. The scripts report on their own surroundings (arguments,
 * environment, priority) or leave processes running, whose pids reach the test through a file.
 * Real repositories serve for the wrappers and for configuration that names programs: there a
 * marker file or the fixture's record tells whether a program was started. A non-zero exit counts
 * as a result with output; an error means that git could not start or ran out of time.
 */
#include "git/runner/git_runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/process/niceness.hpp"
#include "platform/process/session_group_niceness.hpp"
#include "git/runner/git_wrappers.hpp"
#include "git/snapshot/head_tree_index.hpp"
#include "support/git_repo.hpp"
#include "support/hostile_repo.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using namespace std::chrono_literals;
using testing::GitRepo;
using testing::HasError;
using testing::HasValue;
using testing::IsOk;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A stand-in for git: a shell script with the given body.
std::filesystem::path write_fake_git(const std::filesystem::path& folder, const std::string& body) {
  const auto program = folder / "fake-git";
  std::ofstream(program) << "#!/bin/sh\n" << body << "\n";
  ::chmod(program.c_str(), 0755);
  return program;
}

// Whether a process of that pid is still alive (a zombie has ended).
bool process_alive(pid_t pid) {
  // Signal 0 delivers nothing and only asks whether the pid exists. Failures other than ESRCH,
  // such as a lack of permission, still mean that there is a process.
  if (::kill(pid, 0) != 0) return errno != ESRCH;
  const std::string stat = testing::read_text_file("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces or a ')', so the search is
  // for the last one. The state letter follows two characters later: in "12 (a) b) S" that is the
  // S. If the process went away since the signal, the text has no ')' and it counts as ended.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

pid_t read_pid(const std::filesystem::path& file) { return std::stoi(testing::read_text_file(file)); }

TEST(GitRunner, NonZeroExitIsOutputWithBothStreams) {
  GitRepo repo;
  auto run = run_contained_git({.folder = repo.path(), .args = {"rev-parse", "--verify", "no-such-ref"}}, kGitReadLimit);
  ASSERT_THAT(run, IsOk());
  EXPECT_EQ(run->exit_code, 128);
  EXPECT_THAT(run->err, ::testing::HasSubstr("fatal"));

  auto ok = run_contained_git({.folder = repo.path(), .args = {"config", "core.fsmonitor"}}, kGitReadLimit);
  ASSERT_THAT(ok, IsOk());
  EXPECT_EQ(ok->out, "false\n") << "every run switches the file-system monitor off";
}

TEST(GitRunner, GitSeesTheFixedEnvironment) {
  testing::ScopedTempDir dir;
  // Printing "$*" after the variables shows the whole command line, so the expected text also
  // fixes the two options placed ahead of the caller's "status".
  const auto fake = write_fake_git(dir.path(), "echo \"$LC_ALL $GIT_TERMINAL_PROMPT $GIT_INDEX_FILE $*\"");
  auto run = run_contained_git(
      {.folder = dir.path(), .args = {"status"}, .env = {"GIT_INDEX_FILE=/x/index"}, .program = fake}, kGitReadLimit);
  ASSERT_THAT(run, IsOk());
  EXPECT_EQ(run->out, "C.UTF-8 0 /x/index --no-pager --no-optional-locks status\n");
}

// Git runs below the core, whatever its caller, but by the small step: a
// status the user waits on must not be starved on a loaded machine. The
// fake reads its own niceness, the 19th field of its stat line.
TEST(GitRunner, GitRunsJustBelowTheCoresPriority) {
  testing::ScopedTempDir dir;
  // Cutting the line up to the last ") " removes pid and name, which makes $1 field 3, the state.
  // Shifting by 16 then puts field 3 + 16 = 19 in $1.
  const auto fake = write_fake_git(dir.path(), "read -r line < /proc/$$/stat; set -- ${line##*) }; shift 16; echo $1");
  // A niceness of -1 is a valid answer from getpriority, so only errno tells it from a failure,
  // and it has to be cleared first.
  errno = 0;
  const int core = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  // Niceness ends at 19, so from there git could not be placed any lower and the strict comparison
  // below would fail.
  if (core >= 19) GTEST_SKIP() << "the core already runs at the lowest priority";
  auto run = run_contained_git({.folder = dir.path(), .args = {"status"}, .program = fake}, kGitReadLimit);
  ASSERT_THAT(run, IsOk());
  const int git = std::stoi(run->out);
  EXPECT_GT(git, core);
  EXPECT_EQ(git, std::min(19, core + process::kBelowApplicationNiceIncrement));
  EXPECT_LE(process::kBelowApplicationNiceIncrement, 4) << "below the core by the smallest step, not starved";
}

// Where the kernel weighs sessions as groups, git's own session is what
// competes with the core, so that group is the one below the core's.
TEST(GitRunner, GitsSessionGroupRunsBelowTheCoresGroup) {
  std::string enabled;
  std::ifstream("/proc/sys/kernel/sched_autogroup_enabled") >> enabled;
  std::string own_group;
  std::getline(std::ifstream("/proc/self/autogroup"), own_group);
  const auto core = process::parse_autogroup_niceness(own_group);
  if (enabled != "1" || !core) GTEST_SKIP() << "the kernel does not schedule sessions as groups here";
  // Unprivileged, the kernel grants one change a tenth of a second.
  if (::geteuid() != 0) GTEST_SKIP() << "the kernel limits how often an unprivileged group is reniced";
  if (*core >= 19) GTEST_SKIP() << "the core's group already runs at the lowest priority";
  testing::ScopedTempDir dir;
  const auto fake = write_fake_git(dir.path(), "cat /proc/$$/autogroup");
  auto run = run_contained_git({.folder = dir.path(), .args = {"status"}, .program = fake}, kGitReadLimit);
  ASSERT_THAT(run, IsOk());
  // The prefix keeps the space after the group's name; without it a group numbered 12 would also
  // match one numbered 123.
  EXPECT_THAT(run->out, ::testing::Not(::testing::StartsWith(own_group.substr(0, own_group.find(' ') + 1))))
      << "git leads a session, and so a group, of its own";
  EXPECT_EQ(process::parse_autogroup_niceness(run->out), std::min(19, *core + process::kBelowApplicationNiceIncrement));
}

TEST(GitRunner, MissingFolderFailsToRun) {
  testing::ScopedTempDir dir;
  EXPECT_THAT(run_contained_git({.folder = dir.path() / "gone", .args = {"status"}}, kGitReadLimit),
              HasError("failed to run git: No such file or directory (os error 2)"));
}

TEST(GitRunner, TimeOutEndsTheWholeTreeWithTheExactText) {
  testing::ScopedTempDir dir;
  const auto pid_file = dir.path() / "grandchild.pid";
  // The script stays in its second sleep, so the limit is what ends the run. The first sleep is a
  // child of the script, and its pid, from $!, shows whether more than the direct child was ended.
  const auto fake = write_fake_git(dir.path(), "sleep 300 &\necho $! > '" + pid_file.string() + "'\nsleep 300");
  auto run = run_contained_git({.folder = dir.path(), .args = {"fetch", "origin"}, .program = fake}, 1s);
  EXPECT_THAT(run, HasError("git timed out after 1s: git fetch origin"));
  EXPECT_FALSE(process_alive(read_pid(pid_file)));
}

TEST(GitRunner, BackgroundProcessLeftByGitIsEndedAndOutputKept) {
  testing::ScopedTempDir dir;
  const auto pid_file = dir.path() / "grandchild.pid";
  // The background sleep inherits the script's output pipe and would hold it open for 300 seconds.
  // Reading to the end of the output therefore has to be paired with ending the sleep, while
  // "done" and exit code 3 are kept.
  const auto fake = write_fake_git(dir.path(), "sleep 300 &\necho $! > '" + pid_file.string() + "'\necho done\nexit 3");
  auto run = run_contained_git({.folder = dir.path(), .args = {"gc"}, .program = fake}, kGitReadLimit);
  ASSERT_THAT(run, IsOk());
  EXPECT_EQ(run->out, "done\n");
  EXPECT_EQ(run->exit_code, 3);
  EXPECT_FALSE(process_alive(read_pid(pid_file)));
}

// A helper that daemonizes leaves git's session; it is still part of the
// run, on the way out after git exits as after a time-out.
TEST(GitRunner, ProcessThatLeftGitsSessionIsEndedWithTheRun) {
  struct Case {
    const char* ending;
    std::chrono::milliseconds limit;
  };
  // The first case ends by itself while the daemon lives on; the second never gets to its end and
  // is stopped after one second.
  for (const Case& c : {Case{"echo done", kGitReadLimit}, Case{"sleep 300", 1s}}) {
    SCOPED_TRACE(c.ending);
    testing::ScopedTempDir dir;
    const auto pid_file = dir.path() / "daemon.pid";
    // The inner shell receives the pid file's path as $0, writes its own pid there and keeps that
    // pid through exec. Its output goes to /dev/null, so it does not hold git's pipes. The loop
    // waits until the file has content; otherwise the script could end before the daemon had left
    // the session.
    const auto fake = write_fake_git(dir.path(), "setsid sh -c 'echo $$ > \"$0\"; exec sleep 300' '" +
                                                     pid_file.string() + "' >/dev/null 2>&1 &\n"
                                                     "while [ ! -s '" + pid_file.string() + "' ]; do sleep 0.01; done\n" +
                                                     c.ending);
    const auto started = std::chrono::steady_clock::now();
    (void)run_contained_git({.folder = dir.path(), .args = {"status"}, .program = fake}, c.limit);
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.limit + 1s);
    const pid_t daemon = read_pid(pid_file);
    EXPECT_FALSE(process_alive(daemon));
    // Reached with a live process only when the check above failed; it keeps a failed test from
    // leaving a sleep behind for five minutes.
    if (process_alive(daemon)) ::kill(daemon, SIGKILL);
  }
}

TEST(GitRunner, LimitTexts) {
  EXPECT_EQ(format_git_limit(10s), "10s");
  EXPECT_EQ(format_git_limit(120s), "120s");
  // 1500ms is not a whole number of seconds, so it is written in milliseconds rather than rounded.
  EXPECT_EQ(format_git_limit(1500ms), "1500ms");
  EXPECT_EQ(git_cancelled_error({"push", "origin"}).text, "git was cancelled: git push origin");
}

TEST(GitWrappers, ShapeTheRun) {
  GitRepo repo;
  repo.commit_file("a.txt", "one\n");
  EXPECT_EQ(git_stdout_trimmed(repo.path(), {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
  EXPECT_EQ(git_stdout_trimmed(repo.path(), {"rev-parse", "--verify", "nope"}), std::nullopt);
  EXPECT_EQ(run_git_raw(repo.path(), {"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");
  EXPECT_EQ(run_git_raw(repo.path(), {"rev-parse", "--verify", "nope"}), std::nullopt);

  repo.write("a.txt", "two\n");
  // With --quiet git reports a difference by its exit code alone and prints nothing, so the error
  // text is made from the arguments.
  EXPECT_THAT(run_git_checked(repo.path(), {"diff", "--quiet"}), HasError("git diff --quiet failed"));
  const auto text = run_git_text(repo.path(), {"rev-parse", "--verify", "nope"});
  EXPECT_FALSE(text.success);
  EXPECT_EQ(text.exit_code, 128);
  EXPECT_THAT(text.stderr_text, ::testing::StartsWith("fatal"));

  testing::ScopedTempDir gone;
  const auto missing = run_git_text(gone.path() / "x", {"status"});
  // No exit code at all sets a git that never started apart from one that failed, which has 128
  // above.
  EXPECT_EQ(missing.exit_code, std::nullopt);
  EXPECT_THAT(missing.stderr_text, ::testing::StartsWith("failed to run git: "));
}

TEST(GitWrappers, BranchAndHeadReads) {
  GitRepo repo;
  // Before the first commit HEAD already names a branch but no commit, so the commit is empty
  // while the branch is known. Neither is an error.
  EXPECT_THAT(read_head_commit(repo.path()), HasValue(std::optional<std::string>()));
  EXPECT_THAT(read_current_branch(repo.path()), HasValue(std::optional<std::string>("main")));
  repo.commit_file("a.txt", "one\n");
  auto head = read_head_commit(repo.path());
  ASSERT_THAT(head, IsOk());
  ASSERT_TRUE(head->has_value());
  repo.git("checkout -q --detach");
  // A detached HEAD is a successful read without a branch name, unlike the folder outside a
  // repository below, which gives an error.
  EXPECT_THAT(read_current_branch(repo.path()), HasValue(std::optional<std::string>()));

  testing::ScopedTempDir plain;
  auto outside = read_current_branch(plain.path());
  ASSERT_FALSE(outside.has_value());
  EXPECT_THAT(outside.error(), ::testing::StartsWith("fatal: not a git repository"));
}

// The fixture bites: plain git there starts what the repository names.
TEST(GitRunnerHostile, PlainGitStartsWhatTheRepositoryNames) {
  testing::HostileRepo repo;
  (void)repo.repo().git_output("status");
  (void)repo.repo().git_output("diff");
  EXPECT_THAT(repo.programs_that_ran(), ::testing::IsSupersetOf({"diff-driver", "filter-clean", "fsmonitor", "hook-post-index-change"}));
}

// The core's own runs, reads and writes, start nothing the repository names
// and still read its content; a write the user asked for runs the user's hooks.
TEST(GitRunnerHostile, OwnRunsStartNothingAndUserWritesKeepTheHooks) {
  testing::HostileRepo repo;
  struct Case {
    GitArgs args;
    std::string expected;
  };
  // The order matters: the commit comes last because it takes in staged.txt, which the status and
  // the cached diff above it expect to find still staged. The empty text for merge-tree matches
  // any output, so that row checks only success and that no program ran.
  const Case reads[] = {
      {{"status", "--porcelain=v1"}, "M a.txt\nA  staged.txt\n?? untracked.txt"},
      {{"diff"}, "+three"},
      {{"diff", "--cached", "--stat"}, "staged.txt"},
      {{"log", "-p", "-1"}, "+two"},
      {{"show", "topic", "--format=%s"}, "topic work"},
      {{"stash", "show", "-p", "stash@{0}"}, "+stashed"},
      {{"merge-tree", "--write-tree", "main", "topic"}, ""},
      {{"worktree", "list"}, "[session]"},
      {{"for-each-ref", "--format=%(refname)"}, "refs/tags/v1"},
      {{"commit", "-m", "the core's own"}, "the core's own"},
  };
  for (const auto& c : reads) {
    const auto run = run_git_text(repo.path(), c.args);
    EXPECT_TRUE(run.success) << c.args.front() << ": " << run.stderr_text;
    EXPECT_THAT(run.stdout_text, HasSubstr(c.expected)) << c.args.front();
    EXPECT_THAT(repo.programs_that_ran(), IsEmpty()) << c.args.front();
  }
  // Adding through write_head_tree_index succeeds, while the plain add below is refused because of
  // the planted filter. The ls-files check after both shows that neither put untracked.txt into
  // the repository's own index.
  EXPECT_TRUE(write_head_tree_index(repo.path(), {"add", "-A"}).has_value());
  EXPECT_THAT(repo.programs_that_ran(), IsEmpty());

  const auto refused = run_git_text(repo.path(), {"add", "untracked.txt"});
  EXPECT_FALSE(refused.success);
  EXPECT_THAT(refused.stderr_text, HasSubstr("(filter.planted), so it cannot store these files as Git would"));
  // This is plain git, so the monitor is switched off by hand to keep the check itself from
  // starting the planted program.
  EXPECT_EQ(repo.repo().git_output("-c core.fsmonitor=false ls-files untracked.txt"), "");

  // The commit in the table already took the staged file, so without --allow-empty git would have
  // nothing to commit and would fail.
  const auto users = run_git_user_write(repo.path(), {"commit", "--allow-empty", "-m", "the user's"}, kGitLongLimit);
  EXPECT_TRUE(users.success) << users.stderr_text;
  EXPECT_THAT(repo.programs_that_ran(), ::testing::IsSupersetOf({"hook-commit-msg", "hook-post-commit", "hook-pre-commit"}));
}

// A repository's merge driver is stood in for by git's own file merge:
// clean merges merge and overlapping ones conflict, as without the driver.
TEST(GitRunnerHostile, ARepositoryMergeDriverMergesAsGitWould) {
  GitRepo repo;
  repo.commit_file(".gitattributes", "*.txt merge=mine\n");
  repo.commit_file("m.txt", "a\nb\nc\nd\ne\n", "base");
  repo.git("switch -q -c side");
  repo.commit_file("m.txt", "a\nB\nc\nd\ne\n", "side");
  repo.git("switch -q main");
  repo.commit_file("m.txt", "a\nb\nc\nd\nE\n", "main");
  testing::ScopedTempDir markers;
  // If this driver ran, it would leave its marker, and its failing exit would turn even a clean
  // merge into a conflict.
  repo.git("config merge.mine.driver " + testing::shell_quote("touch " + (markers.path() / "ran").string() + "; false"));

  // On success the output is the id of the merged tree, which the next check uses to read m.txt
  // from it. One side changed b and the other e, so both edits survive.
  const auto merged = run_git_text(repo.path(), {"merge-tree", "--write-tree", "main", "side"});
  ASSERT_TRUE(merged.success) << merged.stderr_text;
  EXPECT_EQ(git_stdout_trimmed(repo.path(), {"cat-file", "-p", merged.stdout_text + ":m.txt"}), "a\nB\nc\nd\nE");
  // Now main changes the same line as side, b to "main" against b to "B", so the merge must
  // conflict.
  repo.commit_file("m.txt", "a\nmain\nc\nd\nE\n", "main again");
  const auto conflicted = run_git_text(repo.path(), {"merge-tree", "--write-tree", "main", "side"});
  EXPECT_EQ(conflicted.exit_code, 1);
  EXPECT_THAT(conflicted.stdout_text, HasSubstr("CONFLICT (content): Merge conflict in m.txt"));
  EXPECT_FALSE(std::filesystem::exists(markers.path() / "ran"));
}

// The user's own global filters and transports stay theirs; a local read
// cannot reach a remote.
TEST(GitRunnerHostile, UserFiltersRunAndOnlyRemoteRunsUseTransports) {
  testing::ScopedTempDir home;
  const auto ran = home.path() / "ran";
  testing::write_text_file(home.path() / "gitconfig",
                           "[filter \"mine\"]\n\tclean = touch " + ran.string() + "; cat\n");
  testing::ScopedEnv global("GIT_CONFIG_GLOBAL", (home.path() / "gitconfig").string());
  GitRepo repo;
  repo.commit_file(".gitattributes", "*.txt filter=mine\n");
  repo.commit_file("a.txt", "a\n");
  // The commits above ran the filter through plain git and left the marker; removing it makes its
  // return the work of the add below.
  std::filesystem::remove(ran);
  repo.write("a.txt", "changed\n");
  EXPECT_TRUE(run_git_text(repo.path(), {"add", "a.txt"}).success);
  EXPECT_TRUE(std::filesystem::exists(ran));

  const std::string url = "file://" + repo.path().string();
  // The same url is refused here and accepted below, where reaches_remote is the setting that
  // differs.
  const auto local = run_git_text(home.path(), {"ls-remote", url});
  EXPECT_FALSE(local.success);
  EXPECT_THAT(local.stderr_text, HasSubstr("transport 'file' not allowed"));
  const auto remote =
      run_git_command_text({.folder = home.path(), .args = {"ls-remote", url}, .reaches_remote = true}, kGitReadLimit);
  EXPECT_TRUE(remote.success) << remote.stderr_text;
  EXPECT_THAT(remote.stdout_text, HasSubstr("refs/heads/main"));
}

}  // namespace
}  // namespace qz::git

namespace qz::git {
namespace {
TEST(GitRunnerThreads, RunsFromThreadsThatEnd) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "one\n");
  for (int i = 0; i < 3; ++i) {
    // Each worker is joined before the next one starts, so the later runs begin after a thread
    // that had already run git is gone.
    std::thread worker([&] { EXPECT_EQ(git_stdout_trimmed(repo.path(), {"rev-parse", "--abbrev-ref", "HEAD"}), "main"); });
    worker.join();
  }
}
}  // namespace
}  // namespace qz::git
