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

}  // namespace
}  // namespace qz::git
