#include "git/guards/repository_lock.hpp"

#include <gtest/gtest.h>

#include <future>

#include "git/guards/repository_mutex.hpp"
#include "support/git_repo.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;

// A linked worktree waits for its main checkout's holder; another
// repository does not.
TEST(LockRepositoryMutex, SharedByTheCheckoutsOfOneRepository) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n");
  testing::ScopedTempDir dir;
  const auto linked = dir.path() / "linked";
  repo.git("worktree add -q -b side " + testing::shell_quote(linked.string()));
  GitRepo other;

  auto held = lock_repository_mutex(repo.path());
  ASSERT_TRUE(held.owns_lock());
  const auto try_from_another_thread = [](const std::filesystem::path& folder) {
    return std::async(std::launch::async, [folder] {
             std::unique_lock<std::mutex> attempt(repository_mutex_for(folder), std::try_to_lock);
             return attempt.owns_lock();
           })
        .get();
  };
  EXPECT_FALSE(try_from_another_thread(linked));
  EXPECT_FALSE(try_from_another_thread(repo.path() / "."));
  EXPECT_TRUE(try_from_another_thread(other.path()));
  held.unlock();
  EXPECT_TRUE(try_from_another_thread(linked));
}

// The key comes from the git common folder: a sub-folder and a linked
// worktree share the checkout's mutex; folders outside any repository (even
// missing ones) get a mutex of their own, the same one on every call.
TEST(RepositoryMutexFor, OneMutexPerRepositoryWhereverItIsReached) {
  GitRepo repo;
  repo.commit_file("src/a.txt", "a\n");
  testing::ScopedTempDir dir;
  const auto linked = dir.path() / "linked";
  repo.git("worktree add -q -b side " + testing::shell_quote(linked.string()));
  std::filesystem::create_directory_symlink(repo.path(), dir.path() / "via-link");

  std::mutex* const main = &repository_mutex_for(repo.path());
  EXPECT_EQ(&repository_mutex_for(repo.path() / "src"), main);
  EXPECT_EQ(&repository_mutex_for(linked / "src"), main);
  EXPECT_EQ(&repository_mutex_for(dir.path() / "via-link"), main);

  const auto plain = dir.path() / "plain";
  std::filesystem::create_directory(plain);
  const auto missing = dir.path() / "missing" / "deeper";
  EXPECT_NE(&repository_mutex_for(plain), main);
  EXPECT_EQ(&repository_mutex_for(plain), &repository_mutex_for(plain));
  EXPECT_NE(&repository_mutex_for(missing), &repository_mutex_for(plain));
  EXPECT_EQ(&repository_mutex_for(missing), &repository_mutex_for(missing));
}

}  // namespace
}  // namespace qz::git
