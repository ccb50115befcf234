#include "git/sync/branch_sync.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "git/remote/remote_operations.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/process_wait.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using qz::testing::IsOk;

std::string sync_out(const testing::GitRepo& repo, const GitArgs& args) {
  return git_stdout_trimmed(repo.path(), args).value_or("");
}

std::string file_url(const std::filesystem::path& path) { return "file://" + path.string(); }

// A bare repository on disk that checkouts push to and pull from.
struct BareRemote {
  testing::ScopedTempDir dir;
  explicit BareRemote(const testing::GitRepo& any) {
    any.git("init -q --bare -b main " + testing::shell_quote(dir.path().string()));
  }
  [[nodiscard]] std::string url() const { return file_url(dir.path()); }
};

std::filesystem::path write_script(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
  const auto script = folder / name;
  std::ofstream(script) << "#!/bin/sh\n" << body;
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

TEST(BranchSync, PublishChoosesItsRemote) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  auto none = run_publish_locked(repo.path());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, GitOpErrorKind::kNoRemote);

  BareRemote one(repo);
  BareRemote two(repo);
  repo.git("remote add one " + testing::shell_quote(one.url()));
  repo.git("remote add two " + testing::shell_quote(two.url()));
  auto ambiguous = run_publish_locked(repo.path());
  ASSERT_FALSE(ambiguous.has_value());
  EXPECT_EQ(ambiguous.error().kind, GitOpErrorKind::kNoUpstream);
  EXPECT_EQ(ambiguous.error().message,
            "This repository has multiple remotes. Configure a push remote for this branch before publishing it.");

  repo.git("config remote.pushDefault two");
  auto published = run_publish_locked(repo.path());
  ASSERT_THAT(published, IsOk());
  EXPECT_EQ(published->message, "Published branch \"main\" to two and set its upstream.");
  EXPECT_EQ(published->undo, std::nullopt);
  EXPECT_EQ(sync_out(repo, {"rev-parse", "--abbrev-ref", "main@{upstream}"}), "two/main");

  repo.git("config branch.main.pushRemote one");  // the branch's own push remote comes first
  ASSERT_THAT(run_publish_locked(repo.path()), IsOk());
  EXPECT_EQ(sync_out(repo, {"rev-parse", "--abbrev-ref", "main@{upstream}"}), "one/main");

  repo.git("switch -q --detach HEAD");
  EXPECT_EQ(run_publish_locked(repo.path()).error().kind, GitOpErrorKind::kDetachedHead);
}

TEST(BranchSync, PullFastForwardsWithAnUndoAndDivergedHistoryIsRefusedBothWays) {
  testing::GitRepo mine;
  mine.commit_file("a.txt", "a\n");
  BareRemote origin(mine);
  mine.git("remote add origin " + testing::shell_quote(origin.url()));
  ASSERT_THAT(run_publish_locked(mine.path()), IsOk());

  testing::ScopedTempDir theirs_dir;
  const auto theirs = theirs_dir.path() / "theirs";
  mine.git("clone -q " + testing::shell_quote(origin.url()) + " " + testing::shell_quote(theirs.string()));
  const auto in_theirs = "-C " + testing::shell_quote(theirs.string()) + " ";
  mine.git(in_theirs + "-c user.name=T -c user.email=t@example.invalid commit -q --allow-empty -m theirs");
  mine.git(in_theirs + "push -q origin main");

  auto behind = run_push_locked(mine.path());
  EXPECT_FALSE(behind.has_value()) << "the upstream moved on";
  const std::string before = sync_out(mine, {"rev-parse", "HEAD"});
  auto pulled = run_pull_locked(mine.path());
  ASSERT_THAT(pulled, IsOk());
  EXPECT_EQ(pulled->message, "Pulled the latest upstream commits.");
  ASSERT_TRUE(pulled->undo.has_value());
  EXPECT_EQ(pulled->undo->op, "pull");
  EXPECT_EQ(pulled->undo->prev_sha, before);
  EXPECT_EQ(pulled->new_sha, sync_out(mine, {"rev-parse", "HEAD"}));
  auto again = run_pull_locked(mine.path());
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->message, "Already up to date with the upstream branch.");
  EXPECT_EQ(again->undo, std::nullopt);

  // Both sides commit: neither a push nor a fast-forward pull can go through.
  mine.git(in_theirs + "-c user.name=T -c user.email=t@example.invalid commit -q --allow-empty -m theirs2");
  mine.git(in_theirs + "push -q origin main");
  mine.commit_file("b.txt", "b\n");
  mine.git("fetch -q origin");
  auto push = run_push_locked(mine.path());
  ASSERT_FALSE(push.has_value());
  EXPECT_EQ(push.error().kind, GitOpErrorKind::kNonFastForward);
  auto pull = run_pull_locked(mine.path());
  ASSERT_FALSE(pull.has_value());
  EXPECT_EQ(pull.error().kind, GitOpErrorKind::kNonFastForward) << pull.error().raw;

  mine.write("b.txt", "dirty\n");
  auto dirty = run_pull_locked(mine.path());
  ASSERT_FALSE(dirty.has_value());
  EXPECT_EQ(dirty.error().kind, GitOpErrorKind::kDirtyTree);
  EXPECT_THAT(dirty.error().files, ::testing::ElementsAre("b.txt"));
}

TEST(BranchSync, ChecksComeInOrder) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  repo.write("a.txt", "dirty\n");
  EXPECT_EQ(run_push_locked(repo.path()).error().kind, GitOpErrorKind::kNoRemote);
  EXPECT_EQ(run_pull_locked(repo.path()).error().kind, GitOpErrorKind::kNoUpstream) << "before the dirty-tree check";
  repo.git("remote add origin file:///nowhere");
  EXPECT_EQ(run_push_locked(repo.path()).error().message, "This branch has no upstream branch. Publish it first.");
  testing::ScopedTempDir plain;
  EXPECT_EQ(run_pull_locked(plain.path()).error().kind, GitOpErrorKind::kNotARepo);
}

// An SSH remote whose key is refused: kind authentication, and whatever
// credentials the output carries are masked.
TEST(BranchSync, ARefusedKeyIsAnAuthenticationFailureWithMaskedOutput) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  testing::ScopedTempDir tools;
  const auto ssh = write_script(tools.path(), "fake-ssh",
                                "echo 'see https://deploy:s3cret@example.invalid/help' >&2\n"
                                "echo 'git@example.invalid: Permission denied (publickey).' >&2\nexit 255\n");
  testing::ScopedEnv fake_ssh("GIT_SSH_COMMAND", ssh.string());
  repo.git("remote add origin ssh://git@example.invalid/repo.git");
  auto refused = run_publish_locked(repo.path());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, GitOpErrorKind::kAuthentication);
  EXPECT_THAT(refused.error().message, HasSubstr("Git couldn't authenticate with \"origin\"."));
  EXPECT_THAT(refused.error().raw, HasSubstr("Permission denied (publickey)."));
  EXPECT_THAT(refused.error().raw, HasSubstr("https://***@example.invalid/help"));
  EXPECT_THAT(refused.error().raw, Not(HasSubstr("s3cret")));
}

TEST(BranchSync, RemoteFailureClassifierIgnoresCaseAndComesFirst) {
  EXPECT_EQ(classify_remote_failure("fatal: AUTHENTICATION FAILED for x"), GitOpErrorKind::kAuthentication);
  EXPECT_EQ(classify_remote_failure("fatal: could not read Username for 'https://h'"), GitOpErrorKind::kAuthentication);
  EXPECT_EQ(classify_remote_failure("! [rejected] main -> main (fetch first)"), GitOpErrorKind::kUnknown);
  const RemoteGitRunner rejected_and_refused = [](const std::filesystem::path&, const GitArgs&) {
    return GitTextOutput{.stderr_text = "! [rejected]\nremote: HTTP Basic: Access denied", .exit_code = 1};
  };
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  repo.git("remote add origin file:///nowhere");
  repo.git("update-ref refs/remotes/origin/main HEAD");
  repo.git("branch --set-upstream-to=origin/main");
  EXPECT_EQ(push_current_branch(repo.path(), rejected_and_refused).error().kind, GitOpErrorKind::kAuthentication);
}

// A runner that reports a cancellation is answered as cancelled, whatever
// git's exit said, by each of the three network writes.
TEST(BranchSync, ACancelledRunIsReportedAsCancelledByPushPullAndPublish) {
  const RemoteGitRunner cancelled = [](const std::filesystem::path&, const GitArgs&) {
    return GitTextOutput{.stderr_text = "git was cancelled", .exit_code = 0, .success = true, .cancelled = true};
  };
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  repo.git("remote add origin file:///nowhere");
  repo.git("update-ref refs/remotes/origin/main HEAD");
  repo.git("branch --set-upstream-to=origin/main");
  for (const auto& refused : {push_current_branch(repo.path(), cancelled), pull_current_branch(repo.path(), cancelled),
                              publish_current_branch(repo.path(), cancelled)}) {
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, GitOpErrorKind::kCancelled) << refused.error().message;
    EXPECT_EQ(refused.error().raw, "cancelled by user");
  }
}

// A remote run tied to an operation stops when the operation is cancelled,
// and takes its whole process tree with it.
TEST(BranchSync, ACancelledRemoteRunStopsGit) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  testing::ScopedTempDir tools;
  const auto marker = tools.path() / "ssh.pid";
  const auto ssh = write_script(tools.path(), "slow-ssh",
                                "echo $$ > " + testing::shell_quote(marker.string()) + "\nexec sleep 60\n");
  testing::ScopedEnv slow_ssh("GIT_SSH_COMMAND", ssh.string());
  repo.git("remote add origin ssh://git@example.invalid/repo.git");
  testing::FolderWatch watch(tools.path());
  RemoteOperationHandle operation{.operation_id = "op-1",
                                  .project_path = repo.path().string(),
                                  .started_at = std::chrono::steady_clock::now(),
                                  .kind = RemoteOperationKind::kPush};
  auto running = std::async(std::launch::async, [&] { return run_remote_git(repo.path(), {"push", "origin", "main"}, &operation); });
  while (testing::read_text_file(marker).empty()) {
    ASSERT_TRUE(testing::wait_readable({watch.fd()}, std::chrono::seconds(20))) << "ssh never started";
    watch.drain();
  }
  operation.cancel_requested->store(true);
  EXPECT_THAT(operation.child->end_process_tree(), IsOk());
  auto stopped = running.get();
  EXPECT_FALSE(stopped.success);
  EXPECT_EQ(stopped.exit_code, std::nullopt);
  EXPECT_THAT(stopped.stderr_text, HasSubstr("git was cancelled: git push origin main"));
  const pid_t ssh_pid = std::stoi(testing::read_text_file(marker));
  EXPECT_TRUE(testing::wait_for_process_end(ssh_pid, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace qz::git
