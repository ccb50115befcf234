/*
 * Checks how git's status output becomes a live state: first the two porcelain parsers and the
 * detection of an open operation on prepared input, then read_live_git_state() on real
 * repositories. The parsers sort paths into lists such as staged, unstaged and conflicted; the
 * full read adds content fingerprints and a generation number that follows the uncommitted
 * content. The fixture's read() asks about the test's own repository with fixed keys, while tests
 * that need another folder, a limit or another git program build the request themselves.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/crypto/sha256_hex.hpp"
#include "project_context/evidence/git/git_queries.hpp"
#include "project_context/evidence/git/git_status_summary.hpp"
#include "project_context/evidence/git/live_git_state.hpp"
#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;

using namespace std::string_literals;

TEST(GitStatusSummaryTest, PorcelainVersionOne) {
  // The entries end in zero bytes, so the literal needs its `s` suffix; a plain C string would
  // stop at the first one. In a rename the new name comes first and the old one follows as an
  // entry of its own.
  const auto summary = parse_porcelain_v1_status(
      "R  new.txt\0old.txt\0 M a.txt\0 M a.txt\0?? u.txt\0!! ignored\0?? \0MM\0UU c.txt\0 D gone\0R  last.txt\0"s);
  EXPECT_THAT(summary.renamed, ElementsAre(Pair("old.txt", "new.txt")));
  EXPECT_THAT(summary.staged, ElementsAre("new.txt", "c.txt", "last.txt"));
  // a.txt comes twice in the input and is listed once.
  EXPECT_THAT(summary.unstaged, ElementsAre("a.txt", "c.txt", "gone"));
  EXPECT_THAT(summary.deleted, ElementsAre("gone"));
  EXPECT_THAT(summary.untracked, ElementsAre("u.txt"));
  EXPECT_THAT(summary.conflicted, ElementsAre("c.txt"));
  EXPECT_EQ(summary.branch, std::nullopt);
}

TEST(GitStatusSummaryTest, PorcelainVersionTwo) {
  // `(initial)` stands where a hash would be and must not be taken for one.
  const auto initial = parse_porcelain_v2_status("# branch.oid (initial)\0# branch.head main\0? new file\0"s);
  EXPECT_EQ(initial.head, std::nullopt);
  EXPECT_EQ(initial.branch, "main");
  EXPECT_THAT(initial.untracked, ElementsAre("new file"));
  // A path is what remains after a fixed number of fields, eight for a `1` line, so the blank in
  // `dir/a b.txt` belongs to the name. A dot means no change on that side: `.M` is unstaged, `D.`
  // is staged and also deleted.
  const auto detached = parse_porcelain_v2_status(
      "# branch.oid abc\0# branch.head (detached)\0"
      "1 .M N... 100644 100644 100644 h1 h2 dir/a b.txt\0"
      "2 R. N... 100644 100644 100644 h1 h2 R100 to.txt\0from.txt\0"
      "u UU N... 100644 100644 100644 100644 h1 h2 h3 both.txt\0"
      "1 D. N... 100644 000000 000000 h1 h2 del.txt\0! ignored\0"s);
  EXPECT_EQ(detached.head, "abc");
  EXPECT_TRUE(detached.detached);
  EXPECT_EQ(detached.branch, std::nullopt);
  // A conflicted path is listed as staged and unstaged as well.
  EXPECT_THAT(detached.unstaged, ElementsAre("dir/a b.txt", "both.txt"));
  EXPECT_THAT(detached.staged, ElementsAre("to.txt", "both.txt", "del.txt"));
  EXPECT_THAT(detached.renamed, ElementsAre(Pair("from.txt", "to.txt")));
  EXPECT_THAT(detached.deleted, ElementsAre("del.txt"));
  EXPECT_THAT(detached.conflicted, ElementsAre("both.txt"));
}

TEST(GitStatusSummaryTest, OperationInProgress) {
  // When entries of two operations are present, the rebase is reported and not the merge.
  const std::pair<std::vector<const char*>, std::optional<std::string>> cases[] = {
      {{"MERGE_HEAD", "rebase-apply"}, "rebase"}, {{"REBASE_HEAD"}, "rebase"}, {{"BISECT_LOG"}, "bisect"},
      {{"CHERRY_PICK_HEAD"}, "cherry_pick"},      {{}, std::nullopt},
  };
  for (const auto& [entries, operation] : cases) {
    testing::ScopedTempDir dir;
    for (const char* entry : entries) std::ofstream(dir.path() / entry) << "x";
    EXPECT_EQ(detect_git_operation(dir.path()), operation);
  }
}

class LiveGitStateTest : public ::testing::Test {
 protected:
  LiveGitState read(std::vector<std::string> requested = {}, bool untracked = false) const {
    return read_live_git_state(LiveGitRequest{.project_key = "p",
                                              .workspace_key = "w",
                                              .workspace_path = repo.path(),
                                              .is_git = true,
                                              .requested_paths = std::move(requested),
                                              .include_untracked = untracked});
  }
  testing::GitRepo repo;
};

TEST_F(LiveGitStateTest, GenerationFollowsTheUncommittedContent) {
  repo.commit_file("a.txt", "one\n", "first");
  repo.commit_file("b.txt", "two\n", "second");
  const auto clean = read();
  EXPECT_EQ(clean.branch, "main");
  // 40 digits are the full length of the hash; the cut drops the line end that git prints after
  // it.
  EXPECT_EQ(clean.head, repo.git_output("rev-parse HEAD").substr(0, 40));
  EXPECT_THAT(clean.changed_paths(), IsEmpty());
  EXPECT_EQ(clean.live_state_generation, 0);
  EXPECT_FALSE(clean.partial);

  repo.write("a.txt", "edited\n");
  const auto edited = read();
  EXPECT_THAT(edited.unstaged, ElementsAre("a.txt"));
  EXPECT_EQ(edited.fingerprints.at("a.txt"), crypto::sha256_hex("edited\n"));
  // The generation is rebuilt by hand: path, zero byte, content hash and zero byte are hashed
  // together. The first 16 hex digits give 64 bits, and the mask clears the top one so that the
  // value fits a signed number and is not negative.
  const std::string hashed = crypto::sha256_hex("a.txt\0"s + crypto::sha256_hex("edited\n") + "\0"s);
  EXPECT_EQ(edited.live_state_generation,
            static_cast<std::int64_t>(std::stoull(hashed.substr(0, 16), nullptr, 16) & 0x7fffffffffffffffULL));
  repo.write("a.txt", "edited again\n");
  EXPECT_NE(read().live_state_generation, edited.live_state_generation);
  repo.write("a.txt", "one\n");
  // With the committed content back, the generation is 0 again, so it reflects content and does
  // not count edits.
  EXPECT_EQ(read().live_state_generation, 0);

  std::filesystem::remove(repo.path() / "b.txt");
  const auto deleted = read({"missing.txt", "a.txt"});
  EXPECT_THAT(deleted.deleted, ElementsAre("b.txt"));
  EXPECT_FALSE(deleted.fingerprints.contains("b.txt"));
  // A deleted file has no content to hash, so a fixed word takes that place. The requested a.txt
  // has a fingerprint below but does not enter the generation, because it is unchanged.
  EXPECT_EQ(deleted.live_state_generation, compute_live_state_generation({{"b.txt", "pc:deleted"}}));
  EXPECT_THAT(deleted.unreadable_requested, ElementsAre("missing.txt"));
  EXPECT_EQ(deleted.fingerprints.at("a.txt"), crypto::sha256_hex("one\n"));
}

TEST_F(LiveGitStateTest, LargeLinkedAndUntrackedFiles) {
  repo.commit_file("big.bin", "x", "first");
  repo.commit_file("link", "x", "second");
  testing::ScopedTempDir outside;
  std::ofstream(outside.path() / "secret") << "s";
  std::filesystem::remove(repo.path() / "link");
  // The tracked file becomes a link to a target outside the repository. It is listed as changed
  // but gets no fingerprint.
  std::filesystem::create_symlink(outside.path() / "secret", repo.path() / "link");
  repo.write("big.bin", std::string(2097152, 'b'));
  repo.write(".env", "KEY=1\n");
  repo.write("notes.md", "n\n");
  struct stat info {};
  // The time is read after the write and before the state, so both see the same value.
  ASSERT_EQ(::stat((repo.path() / "big.bin").c_str(), &info), 0);
  const auto state = read({}, true);
  // At 2 MiB the fingerprint is made from size and modification time, not content. Seconds times
  // 1000 plus nanoseconds divided by 1000000 give milliseconds.
  EXPECT_EQ(state.fingerprints.at("big.bin"),
            "meta:2097152:" + std::to_string(info.st_mtim.tv_sec * 1000 + info.st_mtim.tv_nsec / 1000000));
  EXPECT_THAT(state.unstaged, ElementsAre("big.bin", "link"));
  EXPECT_FALSE(state.fingerprints.contains("link"));
  // .env is untracked too but is left out of the list.
  EXPECT_THAT(state.untracked, ElementsAre("notes.md"));
  EXPECT_THAT(read().untracked, IsEmpty());
}

TEST_F(LiveGitStateTest, ATooLongListIsPartial) {
  repo.commit_file("seed", "x", "first");
  for (int i = 0; i < 5; ++i) repo.write("new" + std::to_string(i), "n");
  auto request = LiveGitRequest{.workspace_path = repo.path(), .is_git = true, .include_untracked = true};
  // Five new files against a limit of 3: the list keeps all five names, two of them stay without a
  // fingerprint, and the state is marked partial.
  request.max_fingerprinted = 3;
  const auto state = read_live_git_state(request);
  EXPECT_EQ(state.untracked.size(), 5u);
  EXPECT_EQ(state.fingerprints.size(), 3u);
  EXPECT_TRUE(state.partial);
}

// A session worktree and a workspace below the top level report their own
// paths, from their own folder; the worktree's ".git" file leads to its git
// folder and the operation there.
TEST_F(LiveGitStateTest, WorktreesAndSubfoldersReportTheirOwnState) {
  repo.commit_file("app/main.c", "m\n", "first");
  repo.commit_file("lib/util.c", "u\n", "second");
  testing::ScopedTempDir sessions;
  const auto worktree = sessions.path() / "wt";
  repo.git("worktree add -q -b session " + worktree.string());
  std::ofstream(worktree / "app" / "main.c") << "changed in the session\n";
  const auto session = read_live_git_state({.workspace_path = worktree, .is_git = true});
  EXPECT_EQ(session.branch, "session");
  EXPECT_THAT(session.unstaged, ElementsAre("app/main.c"));
  // The edit was made in the worktree, so the main checkout must still look clean.
  EXPECT_THAT(read().unstaged, IsEmpty());

  repo.write("app/main.c", "changed\n");
  repo.write("lib/util.c", "changed\n");
  const auto app = read_live_git_state({.workspace_path = repo.path() / "app", .is_git = true});
  // Both folders have a change, but the read starts in app, so lib is left out and the path loses
  // its `app/`.
  EXPECT_THAT(app.unstaged, ElementsAre("main.c"));
  EXPECT_THAT(app.fingerprints, ElementsAre(Pair("main.c", crypto::sha256_hex("changed\n"))));

  // The search starts below the top of the worktree and has to climb to find the `.git` file.
  const auto git_dir = locate_git_dir(worktree / "app");
  ASSERT_TRUE(git_dir.has_value());
  // Both sides are made canonical because the temporary folder may itself be reached through a
  // link.
  EXPECT_EQ(std::filesystem::canonical(*git_dir), std::filesystem::canonical(repo.path() / ".git/worktrees/wt"));
  std::ofstream(*git_dir / "MERGE_HEAD") << "x";
  EXPECT_EQ(read_live_git_state({.workspace_path = worktree, .is_git = true}).operation, "merge");
}

TEST_F(LiveGitStateTest, OlderGitFallsBackToVersionOne) {
  repo.commit_file("a.txt", "one\n", "first");
  // Version one is read without branch headers here, so a detached head has to be found in another
  // way.
  repo.git("checkout -q --detach");
  repo.write("a.txt", "two\n");
  testing::ScopedTempDir bin;
  const auto refusing = bin.path() / "git";
  // The script ends with 129, git's code for wrong usage, when version two is asked for, and
  // otherwise hands over to the real git by its full path.
  std::ofstream(refusing) << "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = --porcelain=v2 ] && exit 129; done\nexec "
                          << testing::GitRepo::which_git() << " \"$@\"\n";
  std::filesystem::permissions(refusing, std::filesystem::perms::owner_all);
  LiveGitRequest request{.workspace_path = repo.path(), .is_git = true};
  request.program = refusing;
  const auto state = read_live_git_state(request);
  EXPECT_TRUE(state.detached);
  EXPECT_EQ(state.branch, std::nullopt);
  EXPECT_THAT(*state.head, MatchesRegex("[0-9a-f]{40}"));
  EXPECT_THAT(state.unstaged, ElementsAre("a.txt"));
  // Falling back to version one still gives a whole state, so it does not count as partial.
  EXPECT_FALSE(state.partial);

  request.program = bin.path() / "missing-git";
  const auto failed = read_live_git_state(request);
  // A git that cannot be started leaves the lists empty, so it is the partial flag that tells this
  // state from a clean tree.
  EXPECT_TRUE(failed.partial);
  EXPECT_THAT(failed.changed_paths(), IsEmpty());
}

}  // namespace
}  // namespace qz::project_context
