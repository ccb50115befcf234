/*
 * Checks the guards that stand before and around a change to a repository. Path, proof, entry and
 * work-tree checks each return success or a failure whose kind, and mostly whose text, is
 * compared. Exclusion has two layers: a mutex per repository, found through the common git folder,
 * and one lock file in the application's home. The fixture moves that home into a temporary
 * folder. The last tests start a second holder, wait until the lock file is seen open, and only
 * then check that the reservation is still pending.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "git/guards/repository_mutex.hpp"
#include "git/guards/write_guards.hpp"
#include "support/git_repo.hpp"
#include "support/lock_holder_process.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::IsOk;

TEST(ValidateChangePath, PlainRelativePathsOnly) {
  constexpr const char* kOutside = "The selected file is outside this repository.";
  constexpr const char* kInternal = "Git's internal files cannot be changed here.";
  // A null message marks a path that is accepted. Only a leading .git component is refused, in any
  // letter case, so "src/.git/config" passes and ".GIT/config" does not. A backslash is an
  // ordinary character, not a separator. The explicit length 3 keeps the NUL inside the string,
  // which would otherwise end at "a".
  const std::tuple<std::string, const char*, std::string> cases[] = {
      {"a.txt", nullptr, ""},
      {"src/", nullptr, ""},
      {"src/.git/config", nullptr, ""},
      {"back\\slash/.GIT", nullptr, ""},
      {"a//b", nullptr, ""},
      {".gitignore", nullptr, ""},
      {"größe ü.txt", nullptr, ""},
      {"", "The selected file path is invalid.", "empty path or NUL byte"},
      {std::string("a\0b", 3), "The selected file path is invalid.", "empty path or NUL byte"},
      {"/etc/passwd", kOutside, "/etc/passwd"},
      {"sub/../a.txt", kOutside, "sub/../a.txt"},
      {"./a.txt", kOutside, "./a.txt"},
      {"..", kOutside, ".."},
      {".git", kInternal, ".git"},
      {".GIT/config", kInternal, ".GIT/config"},
      {".Git/", kInternal, ".Git/"},
  };
  for (const auto& [path, message, raw] : cases) {
    SCOPED_TRACE(path);
    auto checked = validate_change_path(path);
    if (message == nullptr) {
      EXPECT_THAT(checked, IsOk());
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    // The whole failure is compared, so the raw detail has to name the refused path as given,
    // except for the empty and NUL cases, which share a fixed text.
    EXPECT_EQ(checked.error(), build_git_failure(GitOpErrorKind::kInvalidName, message, raw));
  }
}

TEST(EnsureProofMatches, EveryFieldCounts) {
  const GitStateProof base{.head_sha = "h", .index_tree_sha = "i", .working_tree_sha = "w"};
  EXPECT_THAT(ensure_proof_matches(base, base), IsOk());
  const GitStateProof differing[] = {
      {.head_sha = std::nullopt, .index_tree_sha = "i", .working_tree_sha = "w"},
      {.head_sha = "H", .index_tree_sha = "i", .working_tree_sha = "w"},
      {.head_sha = "h", .index_tree_sha = "I", .working_tree_sha = "w"},
      {.head_sha = "h", .index_tree_sha = "i", .working_tree_sha = "W"},
  };
  for (const auto& other : differing) {
    // Each pair is tried both ways round, so a missing head is refused on the expected side as
    // well as on the current one.
    for (const auto& [expected, current] : {std::pair(base, other), std::pair(other, base)}) {
      auto checked = ensure_proof_matches(expected, current);
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().kind, GitOpErrorKind::kStalePreview);
      EXPECT_EQ(checked.error().message, "The working tree changed after it was reviewed. Refresh Git and try again.");
    }
  }
}

TEST(FindChangeEntry, FirstByteEqualPath) {
  // Both entries have the same path and differ only in their flags, so the untracked flag shows
  // that the first one was returned.
  const std::vector<GitChangeEntry> files = {{.path = "a.txt", .untracked = true},
                                             {.path = "a.txt", .conflicted = true}};
  auto found = find_change_entry(files, "a.txt");
  ASSERT_THAT(found, IsOk());
  EXPECT_TRUE(found->untracked);
  auto missing = find_change_entry(files, "A.txt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            build_git_failure(GitOpErrorKind::kStalePreview,
                              "That file is no longer part of the reviewed changes. Refresh Git and try again.", "",
                              {"A.txt"}));
}

TEST(RequireWorkTree, OnlyInsideAWorkTree) {
  GitRepo repo;
  testing::ScopedTempDir plain;
  EXPECT_THAT(require_work_tree(repo.path()), IsOk());
  // Inside .git there is a repository but no work tree, and it gets the same answer as a plain or
  // a missing folder.
  for (const auto& folder : {plain.path(), repo.path() / ".git", plain.path() / "missing"}) {
    auto checked = require_work_tree(folder);
    ASSERT_FALSE(checked.has_value()) << folder;
    EXPECT_EQ(checked.error(), build_git_failure(GitOpErrorKind::kNotARepo, "This folder is not a Git repository."));
  }
}

TEST(FinishGitChange, HeadAndBranchWhenGitKnowsThem) {
  GitRepo repo;
  // No commit exists yet, so there is a branch without a sha; the detached case below is the
  // reverse.
  EXPECT_EQ(finish_git_change(repo.path(), "Done."),
            (GitOpResult{.message = "Done.", .new_sha = std::nullopt, .branch = "main"}));
  repo.commit_file("a.txt", "1\n");
  repo.git("checkout -q --detach");
  const GitOpResult detached = finish_git_change(repo.path(), "Done.");
  EXPECT_TRUE(detached.new_sha);
  EXPECT_EQ(detached.branch, std::nullopt);
  EXPECT_EQ(detached.undo, std::nullopt);
}

// A linked worktree shares its repository's mutex; another repository,
// even one whose path differs only in letter case, has its own.
TEST(RepositoryMutex, KeyedByTheCanonicalCommonFolder) {
  GitRepo repo;
  repo.commit_file("a.txt", "1\n");
  // The worktree lies inside the main checkout but has its own git folder under the shared one.
  // Equal keys therefore depend on asking for the common folder.
  const auto linked = repo.path() / "linked";
  repo.git("worktree add -q " + testing::shell_quote(linked.string()));
  testing::ScopedTempDir parent;
  std::filesystem::create_directories(parent.path() / "Repo");
  std::filesystem::create_directories(parent.path() / "repo");
  for (const char* name : {"Repo", "repo"}) {
    const std::string init = "git init -q " + testing::shell_quote((parent.path() / name).string()) + " >/dev/null";
    ASSERT_EQ(std::system(init.c_str()), 0);
  }

  EXPECT_EQ(repository_mutex_key(linked), repository_mutex_key(repo.path()));
  std::filesystem::create_directories(repo.path() / "sub");
  EXPECT_EQ(repository_mutex_key(repo.path() / "sub"), repository_mutex_key(repo.path()));
  EXPECT_EQ(&repository_mutex_for(linked), &repository_mutex_for(repo.path()));
  EXPECT_NE(repository_mutex_key(parent.path() / "Repo"), repository_mutex_key(parent.path() / "repo"));
  EXPECT_NE(&repository_mutex_for(parent.path() / "Repo"), &repository_mutex_for(parent.path() / "repo"));
  // The key is the resolved path of the .git folder, not of the checkout.
  EXPECT_EQ(repository_mutex_key(parent.path() / "Repo"),
            std::filesystem::canonical(parent.path() / "Repo" / ".git").string());
}

class WorktreeLifecycleLockTest : public ::testing::Test {
 protected:
  // Declaration order matters: the two members below are built from home_, and destruction in
  // reverse order ends the environment change before the folder goes.
  testing::ScopedTempDir home_;
  testing::ScopedEnv env_{"QUILLARBOR_HOME", (home_.path() / "app home").string()};
  std::filesystem::path lock_path_ = home_.path() / "app home" / "worktree-lifecycle.lock";
};

TEST_F(WorktreeLifecycleLockTest, LivesBesideTheDefaultWorktreeRootAndIsPrivate) {
  EXPECT_EQ(worktree_lifecycle_lock_path(), lock_path_);
  GitRepo repo;
  {
    // The lock lives as long as this block. Leaving it closes the file but does not delete it, as
    // the checks on its type and its owner-only permissions afterwards rely on.
    auto lock = lock_worktree_lifecycle(repo.path());
    ASSERT_THAT(lock, IsOk());
    EXPECT_TRUE(testing::this_process_has_open(lock_path_));
  }
  EXPECT_FALSE(testing::this_process_has_open(lock_path_));
  const auto status = std::filesystem::status(lock_path_);
  EXPECT_EQ(status.type(), std::filesystem::file_type::regular);
  EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The path is kept between calls, yet follows every change of the
// variables it is built from, in the order they are asked.
TEST_F(WorktreeLifecycleLockTest, PathFollowsTheEnvironment) {
  const auto other_home = home_.path() / "other";
  const auto user_home = home_.path() / "user";
  // Each row holds QUILLARBOR_HOME, HOME and the expected path. The first variable wins when set;
  // otherwise ".quillarbor" under HOME is used. A relative value gives no path, and a relative
  // QUILLARBOR_HOME does not fall back to a usable HOME.
  const std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::filesystem::path>>
      cases[] = {
          {other_home.string(), user_home.string(), other_home / "worktree-lifecycle.lock"},
          {std::nullopt, user_home.string(), user_home / ".quillarbor" / "worktree-lifecycle.lock"},
          {std::nullopt, (home_.path() / "moved").string(),
           home_.path() / "moved" / ".quillarbor" / "worktree-lifecycle.lock"},
          {std::nullopt, "relative", std::nullopt},
          {"relative", user_home.string(), std::nullopt},
          {(home_.path() / "app home").string(), std::nullopt, lock_path_},
      };
  for (const auto& [quillarbor_home, home, expected] : cases) {
    SCOPED_TRACE(quillarbor_home.value_or("(unset)") + " / " + home.value_or("(unset)"));
    testing::ScopedEnv app("QUILLARBOR_HOME", quillarbor_home);
    testing::ScopedEnv user("HOME", home);
    EXPECT_EQ(worktree_lifecycle_lock_path(), expected);
    // Asked twice with nothing changed, so that the kept path is checked as well as the newly
    // built one.
    EXPECT_EQ(worktree_lifecycle_lock_path(), expected);
  }
  GitRepo repo;
  testing::ScopedEnv app("QUILLARBOR_HOME", other_home.string());
  ASSERT_THAT(lock_worktree_lifecycle(repo.path()), IsOk());
  // Nothing in this test creates other_home, so finding the file there shows that taking the lock
  // made the folder too.
  EXPECT_TRUE(std::filesystem::is_regular_file(other_home / "worktree-lifecycle.lock"));
}

TEST_F(WorktreeLifecycleLockTest, RefusesWhatIsNotARegularFile) {
  GitRepo repo;
  std::filesystem::create_directories(lock_path_.parent_path());
  const auto target = home_.path() / "target";
  std::filesystem::create_directories(target);
  // An ASSERT inside the lambda leaves only the lambda, so the remaining kinds of file are still
  // tried after a failure.
  const auto refused = [&] {
    auto reserved = reserve_repository(repo.path());
    ASSERT_FALSE(reserved.has_value());
    EXPECT_EQ(reserved.error(),
              build_git_failure(GitOpErrorKind::kUnknown, "Couldn't safely reserve this repository for the Git change.",
                                "Could not lock worktree lifecycle: worktree lifecycle lock is not a regular file"));
  };
  std::filesystem::create_directory_symlink(target, lock_path_);
  refused();
  std::filesystem::remove(lock_path_);
  // This link points at a file that does not exist. Opening through it with creation allowed would
  // make that file, which the check after the refusal rules out.
  std::filesystem::create_symlink(home_.path() / "file", lock_path_);
  refused();
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "file"));
  std::filesystem::remove(lock_path_);
  std::filesystem::create_directory(lock_path_);
  refused();
}

// Another process holding the file keeps the reservation waiting (polling)
// until it lets go; then the reservation goes through.
TEST_F(WorktreeLifecycleLockTest, WaitsForAnotherProcessToLetGo) {
  GitRepo repo;
  // The holder opens the lock file before any reservation has had a chance to create its folder.
  std::filesystem::create_directories(lock_path_.parent_path());
  testing::LockHolderProcess holder(lock_path_);
  std::atomic<bool> reserved = false;
  std::thread waiter([&] {
    auto reservation = reserve_repository(repo.path());
    EXPECT_THAT(reservation, IsOk());
    reserved = true;
  });
  // Once this process has the file open, the waiter has come as far as the lock. Checking earlier
  // could find reserved false merely because the thread had not started.
  testing::wait_until_this_process_opens(lock_path_);
  EXPECT_FALSE(reserved);
  // The holder must let go before the join, or the waiter would go on polling and the join would
  // not return.
  holder.let_go();
  waiter.join();
  EXPECT_TRUE(reserved);
}

// Within one process the file excludes too, so two threads reserving
// different repositories run one after the other.
TEST_F(WorktreeLifecycleLockTest, ExcludesOtherThreadsOfThisProcess) {
  // Two repositories have two mutexes, so only the shared lock file can make the second
  // reservation wait.
  GitRepo first;
  GitRepo second;
  auto held = reserve_repository(first.path());
  ASSERT_THAT(held, IsOk());
  std::atomic<bool> reserved = false;
  std::thread waiter([&] {
    auto reservation = reserve_repository(second.path());
    EXPECT_THAT(reservation, IsOk());
    reserved = true;
  });
  // The waiter's own descriptor makes two open descriptions of the file.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto open_count = [&] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ignored;
      // A descriptor can be closed between being listed and being read, so a failed read is passed
      // over instead of throwing.
      if (std::filesystem::read_symlink(entry.path(), ignored) == lock_path_) ++count;
    }
    return count;
  };
  while (open_count() < 2) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The reservation is still held at this point. Moving it into the inner block's variable
  // releases it at that block's end, which the waiter needs before the join can return.
  EXPECT_FALSE(reserved);
  { auto release = std::move(*held); }
  waiter.join();
  EXPECT_TRUE(reserved);
}

}  // namespace
}  // namespace qz::git
