/*
 * Follows worktree data from git's porcelain text to finished entries, first on fixed text and
 * then on real repositories. The parser splits the text into entries and asks a callback which
 * paths are managed; the full read runs against the registry git keeps, with the default root
 * taken from the environment. That root is also tested alone through a lookup function, so no real
 * variable has to change there.
 */
#include "git/worktrees/worktree_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/json/codec.hpp"
#include "git/worktrees/default_worktree_root.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {
namespace {

namespace fs = std::filesystem;

TEST(WorktreePorcelain, EntriesFlagsAndLineEnds) {
  // Blocks end at a blank line. The first uses CRLF, and the last stops without any line end, so
  // it must be flushed when the text runs out.
  const std::string text =
      "worktree /repo\r\nHEAD 111\r\nbranch refs/heads/main\r\n\r\n"
      "worktree /wt/x\nHEAD 222\nbranch refs/heads/feature/x\nlocked because\nprunable gitdir file points nowhere\n\n"
      "worktree /wt/y\nHEAD 333\ndetached\nlocked\n\n"
      "worktree /wt/z\nHEAD 444\nbranch refs/remotes/origin/x\nprunable";
  const auto entries = parse_worktree_porcelain(text, [](const fs::path& path) { return path == "/wt/y"; });
  ASSERT_EQ(entries.size(), 4u);
  // The values after the head are is_main, locked, managed and prunable. Only the first entry is
  // main.
  EXPECT_EQ(entries[0], (WorktreeListEntry{"/repo", "main", "111", true, false, false, false}));
  EXPECT_EQ(entries[1], (WorktreeListEntry{"/wt/x", "feature/x", "222", false, true, false, true}));
  EXPECT_EQ(entries[2], (WorktreeListEntry{"/wt/y", std::nullopt, "333", false, true, true, false}));
  // Only refs/heads/ is stripped, so another kind of ref keeps its full name.
  EXPECT_EQ(entries[3], (WorktreeListEntry{"/wt/z", "refs/remotes/origin/x", "444", false, false, false, true}));
  // The interface's entry has no prunable flag.
  EXPECT_EQ(json::encode_text(entries[1]),
            R"({"path":"/wt/x","branch":"feature/x","headSha":"222","isMain":false,"locked":true,"managed":false})");
  EXPECT_TRUE(parse_worktree_porcelain("", {}).empty());
}

TEST(DefaultWorktreeRoot, FromTheEnvironment) {
  struct Case {
    const char* quillarbor_home;
    const char* home;
    std::optional<fs::path> root;
  };
  // The variable kQuillarborHomeEnv wins whenever it is set, even to something unusable: with an
  // empty text or "rel" the valid HOME is not tried. Only when it is unset does HOME count, with
  // .quillarbor added.
  const Case cases[] = {
      {"/data/qz", "/home/u", fs::path("/data/qz/worktrees")},
      {nullptr, "/home/u", fs::path("/home/u/.quillarbor/worktrees")},
      // No shared fallback: a relative or empty folder gives no root.
      {"", "/home/u", std::nullopt},
      {"rel", "/home/u", std::nullopt},
      {nullptr, nullptr, std::nullopt},
      {nullptr, "relative", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto root = default_worktree_root([&](const char* name) -> const char* {
      return std::string_view(name) == kQuillarborHomeEnv ? c.quillarbor_home
             : std::string_view(name) == "HOME"           ? c.home
                                                          : nullptr;
    });
    EXPECT_EQ(root, c.root) << (c.quillarbor_home ? c.quillarbor_home : "-") << " " << (c.home ? c.home : "-");
  }
}

// The main worktree first; a linked worktree under the default root is
// managed, one elsewhere is not; outside a repository the list is empty.
TEST(WorktreeList, ReadsTheRegistry) {
  for (const std::string format : {"sha1", "sha256"}) {
    SCOPED_TRACE(format);
    qz::testing::ScopedTempDir home;
    // The read takes its default root from this variable, so it has to be set before
    // read_worktree_list runs.
    qz::testing::ScopedEnv quillarbor_home(kQuillarborHomeEnv, home.path().string());
    qz::testing::GitRepo repo(format);
    repo.commit_file("a.txt", "1\n");
    fs::create_directories(home.path() / "worktrees" / "key");
    // git reports resolved paths, while a temporary folder may be reached through a link. Only the
    // existing folder goes through canonical, which fails on a path that does not exist, as
    // feature does not yet.
    const auto managed = fs::canonical(home.path()) / "worktrees" / "key" / "feature";
    qz::testing::ScopedTempDir elsewhere;
    const auto unmanaged = fs::canonical(elsewhere.path()) / "side";
    repo.git("worktree add -q -b feature " + qz::testing::shell_quote(managed.string()));
    repo.git("worktree add -q --detach " + qz::testing::shell_quote(unmanaged.string()));

    const auto entries = read_worktree_list(repo.path());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(fs::path(entries[0].path), fs::canonical(repo.path()));
    EXPECT_TRUE(entries[0].is_main);
    EXPECT_EQ(entries[0].branch, "main");
    EXPECT_FALSE(entries[0].managed);
    // git orders the linked worktrees itself: find them by path.
    const auto find = [&](const fs::path& path) {
      return std::ranges::find(entries, path.string(), &WorktreeListEntry::path);
    };
    const auto linked = find(managed);
    ASSERT_NE(linked, entries.end());
    EXPECT_EQ(linked->branch, "feature");
    EXPECT_TRUE(linked->managed);
    EXPECT_FALSE(linked->is_main);
    const auto detached = find(unmanaged);
    ASSERT_NE(detached, entries.end());
    EXPECT_EQ(detached->branch, std::nullopt);
    EXPECT_FALSE(detached->managed);
    // Hex object names: 20 bytes give 40 characters for SHA-1, 32 bytes give 64 for SHA-256.
    EXPECT_EQ(detached->head->size(), format == "sha1" ? 40u : 64u);
    repo.git("worktree remove --force " + qz::testing::shell_quote(unmanaged.string()));
  }
  qz::testing::ScopedTempDir plain;
  EXPECT_TRUE(read_worktree_list(plain.path()).empty());
}

}  // namespace
}  // namespace qz::git
