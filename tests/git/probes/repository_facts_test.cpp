/*
 * Checks that facts about a repository are kept for as long as a RepositoryFactsScope is alive,
 * whether they were read on first use or ahead of time. The first test reads three folders in one
 * scope, prefetches them in a second, then moves the ".git" folder away so that a fresh read could
 * not give the same facts. The second shows that without a scope the lookup has no answer.
 */
#include "git/probes/repository_facts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;

// Two absent values count as the same and an absent one differs from a present one. Once
// has_value() agrees on both sides, testing a alone makes the dereferences below valid.
bool same_facts(const std::optional<RepositoryFacts>& a, const std::optional<RepositoryFacts>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->git_dir == b->git_dir && a->common_dir == b->common_dir && a->inside_work_tree == b->inside_work_tree &&
         a->top_level == b->top_level && a->prefix == b->prefix && a->head == b->head;
}

// Facts read ahead, side by side, are those a read on first use gives, and
// later questions are answered from them without asking git again.
TEST(RepositoryFactsPrefetch, AnswersAsReadsOnFirstUseAndKeepsThem) {
  GitRepo repo;
  repo.commit_file("sub/a.txt", "a\n", "seed");
  testing::ScopedTempDir plain;
  const std::filesystem::path top = repo.path();
  const std::filesystem::path sub = repo.path() / "sub";
  const std::filesystem::path outside = plain.path();

  // Declared outside the block so the answers outlive the first scope, whose end lets the second
  // one start without them.
  std::optional<RepositoryFacts> lazy_top;
  std::optional<RepositoryFacts> lazy_sub;
  std::optional<RepositoryFacts> lazy_outside;
  {
    RepositoryFactsScope scope;
    lazy_top = scoped_repository_facts(top);
    lazy_sub = scoped_repository_facts(sub);
    lazy_outside = scoped_repository_facts(outside);
  }
  ASSERT_TRUE(lazy_top.has_value());
  EXPECT_EQ(lazy_sub->prefix, "sub/");
  EXPECT_FALSE(lazy_outside.has_value());

  RepositoryFactsScope scope;
  // The last entry is the first folder again in another spelling, so the list holds a repeat as
  // well as a folder with no repository.
  prefetch_repository_facts({top, sub, outside, top / "."});
  // Were they read again now, these would fail.
  std::filesystem::rename(top / ".git", top / "moved-git");
  EXPECT_TRUE(same_facts(scoped_repository_facts(top), lazy_top));
  EXPECT_TRUE(same_facts(scoped_repository_facts(sub), lazy_sub));
  EXPECT_TRUE(same_facts(scoped_repository_facts(outside), lazy_outside));
  // These two helpers take no facts as arguments, yet must also answer from the scope, as ".git"
  // is still moved away.
  EXPECT_TRUE(folder_is_inside_work_tree(sub));
  EXPECT_EQ(folder_head(top), lazy_top->head);
  std::filesystem::rename(top / "moved-git", top / ".git");
}

TEST(RepositoryFactsPrefetch, ReadsNothingOutsideAScope) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "seed");
  testing::ScopedTempDir other;
  prefetch_repository_facts({repo.path(), other.path()});
  EXPECT_FALSE(scoped_repository_facts(repo.path()).has_value());
  // The absent answer given above is not held against the folder: with a scope alive, the same
  // question finds the repository.
  RepositoryFactsScope scope;
  EXPECT_TRUE(scoped_repository_facts(repo.path()).has_value());
}

}  // namespace
}  // namespace qz::git
