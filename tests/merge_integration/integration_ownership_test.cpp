/*
 * Covers two layers of path ownership: a purely textual containment test, and
 * integration_owns_path, which applies a ledger entry to paths on disk. The second test takes one
 * entry through its states, from undecodable to decoded to verified, and asks about the same paths
 * as it changes.
 */
#include "merge_integration/integration_ownership.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "merge_integration/path_identity.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::merge_integration {
namespace {

// The paths need not exist, since the answer comes from the text alone. Comparing raw prefixes
// would wrongly put /repository inside /repo.
TEST(PathIdentity, InsideComparesWholeComponents) {
  struct Case {
    const char* write;
    const char* entry;
    bool inside;
  };
  // Dot segments are resolved before comparing: /repo/../other becomes /other and falls outside,
  // while /repo/./src stays inside. A relative pair is refused even though its text nests.
  const Case cases[] = {
      {"/repo", "/repo", true},          {"/repo/src/a.cpp", "/repo/", true}, {"/repository", "/repo", false},
      {"/repo/../other", "/repo", false}, {"/repo/./src", "/repo", true},     {"relative/src", "relative", false},
      {"/anything", "/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.write) + " in " + c.entry);
    EXPECT_EQ(path_is_lexically_inside(c.write, c.entry), c.inside);
  }
}

// A run owns its worktree always, its project until the integration is
// verified; an undecodable row owns both; a link to the worktree is the worktree.
TEST(IntegrationOwnership, ProjectIsReleasedOnceVerified) {
  qz::testing::ScopedTempDir dir;
  const auto project = dir.path() / "Repo";
  const auto worktree = dir.path() / "wt";
  std::filesystem::create_directories(project / "src");
  std::filesystem::create_directories(worktree);
  // The link shares no textual prefix with the worktree, so owning it requires resolving the path
  // through the file system.
  std::filesystem::create_directory_symlink(worktree, dir.path() / "link");
  storage::ActiveMergeIntegrationEntry entry{.run_id = "r",
                                             .current_session_id = "s",
                                             .project_path = project.string(),
                                             .source_worktree_path = worktree.string(),
                                             .project_path_key = project.string(),
                                             .source_worktree_key = worktree.string(),
                                             .decoded = std::nullopt,
                                             .decode_failure = "Database error: Invalid merge integration run: x",
                                             .revision = 1};
  EXPECT_TRUE(integration_owns_path(entry, (project / "src").string()));
  EXPECT_TRUE(integration_owns_path(entry, (dir.path() / "link").string()));
  // The project directory is named Repo, so a spelling that differs only in case is not taken for
  // it.
  EXPECT_FALSE(integration_owns_path(entry, (dir.path() / "repo").string()));
  entry.decode_failure.reset();
  // A default run counts as unverified, so the project stays owned until the flag is set below.
  entry.decoded = storage::MergeIntegrationRun{};
  EXPECT_TRUE(integration_owns_path(entry, (project / "src").string()));
  entry.decoded->integration_verified = true;
  EXPECT_FALSE(integration_owns_path(entry, (project / "src").string()));
  // The file was never created: a path about to be written is owned as well, and verification does
  // not release the worktree.
  EXPECT_TRUE(integration_owns_path(entry, (worktree / "new-file.txt").string()));
}

}  // namespace
}  // namespace qz::merge_integration
