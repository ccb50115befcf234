/*
 * Checks which files a session's workspace scan reports, and which folder of an isolated checkout
 * stands for the project's folder. The scan tests build real repositories, describe the session by
 * its project path, isolation and optional worktree path, and compare the returned manifest. A
 * shared session is measured against HEAD, an isolated one from the merge base, and a repository
 * without commits has no base tree. The containment tests call the check directly: it answers with
 * a canonical path or with an error saying why the checkout cannot be used. A table test covers
 * the path rules separately.
 */
#include "git/scan/session_change_scan.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/json/codec.hpp"
#include "git/worktrees/checkout_containment.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using testing::GitRepo;
using testing::HasError;
using testing::IsOk;
using ScanStatus = SessionChangeStatus;

}  // namespace

void PrintTo(const SessionChangeEntry& entry, std::ostream* out) {
  *out << entry.path << " <- " << entry.old_path.value_or("-") << " " << static_cast<int>(entry.status);
}

namespace {

TEST(NormalizeScanPath, Table) {
  // An empty out means the path is rejected. Backslashes become slashes, and doubled slashes,
  // inner "." parts and a trailing slash fall away, so "a//b/./c/" gives "a/b/c". A leading "./"
  // is rejected all the same, as are ".." and ".git" parts. The row with a NUL passes its length
  // of 3, because a plain literal would end at the NUL.
  const struct {
    std::string_view in;
    std::optional<std::string> out;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},  {"a\\b.txt", "a/b.txt"}, {"a//b/./c/", "a/b/c"}, {"", std::nullopt},
      {"/abs", std::nullopt},  {"./a", std::nullopt},   {"a/../b", std::nullopt}, {"a/.git/x", std::nullopt},
      {std::string_view("a\0b", 3), std::nullopt},       {"é.txt", "é.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_scan_path(c.in), c.out);
  }
}

// The parameter is the object format the repository is created with.
class SessionScan : public ::testing::TestWithParam<std::string> {};

// A shared session without a base measures against HEAD: a rename is listed
// once under its new path, a modified and conflicted file is unmerged, new
// files are added, and ignored files are present unless they sit in tool
// folders.
TEST_P(SessionScan, SharedWorkspaceAgainstHead) {
  GitRepo repo(GetParam());
  // The *.js rule makes dist/app.js ignored without naming its folder, which sets it apart from
  // the file under node_modules.
  repo.write(".gitignore", ".env.local\n*.js\nnode_modules/\n");
  repo.write("old.txt", "1\n2\n3\n4\n5\n6\n");
  repo.write("m.txt", "m\n");
  repo.git("add -A");
  repo.git("commit -q -m base");
  // The rename is staged, the edit of m.txt is not, and new.txt stays untracked, so the scan has
  // to bring all three states together.
  repo.git("mv old.txt renamed.txt");
  repo.write("m.txt", "changed\n");
  repo.write("new.txt", "n\n");
  repo.write(".env.local", "SECRET=1\n");
  repo.write("dist/app.js", "x\n");
  repo.write("node_modules/p/i.js", "x\n");

  auto manifest = scan_session_workspace_changes(
      "s1", {.session_id = "s1", .project_path = repo.path().string(), .isolation = "shared"});
  ASSERT_THAT(manifest, IsOk());
  EXPECT_TRUE(manifest->base_tree_sha.has_value());
  // The order is part of the check: entries come sorted by path. The old name appears only inside
  // the rename, not as a deletion of its own.
  EXPECT_THAT(manifest->changes,
              ::testing::ElementsAre(SessionChangeEntry{"m.txt", std::nullopt, ScanStatus::kModified},
                                     SessionChangeEntry{"new.txt", std::nullopt, ScanStatus::kAdded},
                                     SessionChangeEntry{"renamed.txt", "old.txt", ScanStatus::kRenamed}));
  EXPECT_THAT(manifest->present, ::testing::ElementsAre(".env.local", "dist/app.js"));
  EXPECT_FALSE(manifest->truncated);
  // An entry without an old path leaves that field out of the JSON instead of writing null.
  EXPECT_EQ(json::encode_text(manifest->changes[0]), R"({"path":"m.txt","status":"modified"})");
}

// A file both changed against the base and in conflict is unmerged.
TEST(SessionScanConflict, ConflictWinsOverTheDiffStatus) {
  GitRepo repo;
  repo.commit_file("c.txt", "base\n", "base");
  repo.git("checkout -q -b other");
  repo.commit_file("c.txt", "theirs\n", "theirs");
  repo.git("checkout -q main");
  repo.commit_file("c.txt", "ours\n", "ours");
  // Both branches changed the same line, so the merge must stop with a non-zero exit. If it
  // succeeded there would be no conflict to scan, hence the assertion.
  ASSERT_NE(std::system(("cd " + testing::shell_quote(repo.path().string()) + " && git merge -q other >/dev/null 2>&1")
                            .c_str()),
            0);
  auto manifest = scan_session_workspace_changes(
      "s", {.session_id = "s", .project_path = repo.path().string(), .isolation = "shared"});
  ASSERT_THAT(manifest, IsOk());
  // The conflict markers make the file differ from HEAD as well, yet it is listed once.
  EXPECT_THAT(manifest->changes,
              ::testing::ElementsAre(SessionChangeEntry{"c.txt", std::nullopt, ScanStatus::kUnmerged}));
}

// The 20,001st path is dropped and marks the manifest cut.
TEST(SessionScanLimit, PathsBeyondTwentyThousandAreCut) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "base");
  std::filesystem::create_directory(repo.path() / "many");
  // The "<=" creates one file more than the limit, 00000 to 20000. Five padded digits make name
  // order equal number order, so the file dropped is known to be many/20000. The committed a.txt
  // is unchanged and takes no place.
  for (std::size_t i = 0; i <= kMaxScanEntries; ++i) {
    // The temporary stream closes at the end of the statement, so open files do not pile up over
    // the loop.
    std::ofstream(repo.path() / "many" / fmt::format("{:05}", i)) << "";
  }
  auto manifest = scan_session_workspace_changes(
      "s", {.session_id = "s", .project_path = repo.path().string(), .isolation = "shared"});
  ASSERT_THAT(manifest, IsOk());
  EXPECT_EQ(manifest->changes.size(), kMaxScanEntries);
  EXPECT_TRUE(manifest->truncated);
  EXPECT_EQ(manifest->changes.back().path, "many/19999");
}

// Runs the shared workspace test with object ids of 40 and of 64 hex digits.
INSTANTIATE_TEST_SUITE_P(ObjectFormats, SessionScan, ::testing::Values("sha1", "sha256"));

TEST(SessionScanWorktree, WithoutCommitsEverythingIsAdded) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.git("add a.txt");
  auto manifest = scan_session_workspace_changes(
      "s2", {.session_id = "s2", .project_path = repo.path().string(), .isolation = "worktree"});
  // Without an isolated checkout the project folder is the workspace.
  ASSERT_THAT(manifest, IsOk());
  // There is no HEAD to take a tree from, so even the staged file counts as added.
  EXPECT_FALSE(manifest->base_tree_sha.has_value());
  EXPECT_THAT(manifest->changes, ::testing::ElementsAre(SessionChangeEntry{"a.txt", std::nullopt, ScanStatus::kAdded}));
}

TEST(SessionScanWorktree, IsolatedCheckoutMeasuresFromTheMergeBase) {
  GitRepo repo;
  repo.commit_file("sub/a.txt", "a\n", "base");
  testing::ScopedTempDir dir;
  const auto checkout = dir.path() / "wt";
  repo.git("worktree add -q -b session " + testing::shell_quote(checkout.string()));
  // Committed after the worktree branched off, so the merge base is still the first commit.
  // Measured against the project's HEAD, later.txt would show up as deleted in the session.
  repo.commit_file("sub/later.txt", "l\n", "project moves on");
  std::ofstream(checkout / "sub" / "b.txt") << "b\n";

  auto manifest = scan_session_workspace_changes("s3", {.session_id = "s3",
                                                        .project_path = (repo.path() / "sub").string(),
                                                        .isolation = "worktree",
                                                        .worktree_path = checkout.string()});
  ASSERT_THAT(manifest, IsOk());
  // Paths are relative to the session's copy of the project folder.
  EXPECT_THAT(manifest->changes, ::testing::ElementsAre(SessionChangeEntry{"b.txt", std::nullopt, ScanStatus::kAdded}));

  // The folder lies inside the right checkout, but the stored path must be its root.
  EXPECT_THAT(scan_session_workspace_changes("s4", {.session_id = "s4",
                                                    .project_path = repo.path().string(),
                                                    .isolation = "worktree",
                                                    .worktree_path = (checkout / "sub").string()}),
              HasError("Stored worktree path is not the isolated checkout root"));
  EXPECT_THAT(scan_session_workspace_changes(
                  "s5", {.session_id = "s5", .project_path = (dir.path() / "missing").string(), .isolation = "shared"}),
              HasError("Session workspace does not exist: " + (dir.path() / "missing").string()));
}

TEST(CheckoutContainment, RefusesForeignRepositoriesAndLinks) {
  GitRepo repo;
  repo.commit_file("real/a.txt", "a\n", "base");
  testing::ScopedTempDir dir;
  const auto checkout = dir.path() / "wt";
  repo.git("worktree add -q -b session " + testing::shell_quote(checkout.string()));
  // A repository with its own history, to which the worktree made above does not belong.
  GitRepo other;
  other.commit_file("a.txt", "a\n");
  EXPECT_THAT(git::check_isolated_checkout_containment(other.path(), checkout),
              HasError("Isolated checkout belongs to a different Git repository"));
  EXPECT_THAT(git::check_isolated_checkout_containment(repo.path(), dir.path() / "nope"),
              HasError("isolated checkout does not exist: " + (dir.path() / "nope").string()));

  // In the checkout the project's folder was replaced by a link.
  std::filesystem::remove_all(checkout / "real");
  // The link leads out of the checkout, and the project folder "real" maps onto it.
  std::filesystem::create_directory_symlink(dir.path(), checkout / "real");
  EXPECT_THAT(git::check_isolated_checkout_containment(repo.path() / "real", checkout),
              HasError("Session workspace traverses a symbolic link"));
  // The same checkout passes when the project is the repository's root: there are no folders below
  // the root to walk, so the link is not on the way.
  EXPECT_THAT(git::check_isolated_checkout_containment(repo.path(), checkout),
              testing::HasValue(std::filesystem::canonical(checkout).string()));
}

// The project's folder walked inside the checkout: a level missing there is
// named, a file where a folder should be is an escape, and a sub-folder
// project lands in the same sub-folder of the checkout.
TEST(CheckoutContainment, WalksTheProjectPrefixInsideTheCheckout) {
  GitRepo repo;
  repo.commit_file("packages/app/a.txt", "a\n", "base");
  // Committed before the worktree is added, so the isolated checkout gets packages/tool as a file.
  repo.commit_file("packages/tool", "a file in the checkout\n", "tool");
  testing::ScopedTempDir dir;
  const auto checkout = dir.path() / "wt";
  repo.git("worktree add -q -b session " + testing::shell_quote(checkout.string()));
  // Answers and errors carry resolved paths, so the expected ones start from the resolved root
  // too.
  const auto root = std::filesystem::canonical(checkout);
  EXPECT_THAT(git::check_isolated_checkout_containment(repo.path() / "packages" / "app", checkout),
              testing::HasValue((root / "packages" / "app").string()));

  // Untracked in the user's checkout, so absent from the isolated one.
  std::filesystem::create_directories(repo.path() / "local" / "deep");
  // The walk stops at the first level that is missing, so the error names local and not
  // local/deep.
  EXPECT_THAT(git::check_isolated_checkout_containment(repo.path() / "local" / "deep", checkout),
              HasError("Session workspace does not exist: " + (root / "local").string()));

  // The user's checkout has a folder where the isolated one has a file.
  std::filesystem::remove(repo.path() / "packages" / "tool");
  // The file has to go first, as a folder cannot take its name while it exists. The isolated
  // checkout keeps its file.
  std::filesystem::create_directories(repo.path() / "packages" / "tool");
  EXPECT_THAT(git::check_isolated_checkout_containment(repo.path() / "packages" / "tool", checkout),
              HasError("Session workspace escapes the isolated checkout"));
}

}  // namespace
}  // namespace qz::git
