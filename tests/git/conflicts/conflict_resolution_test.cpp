/*
 * Runs the conflict workflow on real stopped merges: read the state, show the sides of a file,
 * resolve it, then abort or conclude the merge. A proof read with the state ties each command to
 * the merge as it was reviewed. Changing a file makes older proofs stale, so the tests read a new
 * one or take it from the state a resolution returns. Path checks and index parsing are tested
 * alone, without a repository. The last test covers moving the branch back after the merge was
 * concluded.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "conflict_fixture.hpp"
#include "git/conflicts/conflict_file_versions.hpp"
#include "git/conflicts/conflict_resolution.hpp"
#include "git/conflicts/merge_abort.hpp"
#include "git/conflicts/merge_conflict_state.hpp"
#include "git/runner/git_wrappers.hpp"
#include "support/result_matchers.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

using testing::HasError;
using testing::IsOk;
using testing::read_text_file;

TEST(ConflictPaths, OnlyPlainRelativePathsAreAccepted) {
  // A "." step inside a path and a trailing slash pass, but a leading "." and any ".." are
  // refused. "src\\a.txt" passes because a backslash alone is legal in a file name. The explicit
  // length 3 keeps the NUL byte in the string.
  const std::pair<std::string, bool> cases[] = {
      {"a.txt", true},       {"src/a.txt", true},  {"a/./b", true},     {"src/", true},
      {"", false},           {"/etc/passwd", false}, {"../outside.txt", false}, {"a/../b", false},
      {"./a.txt", false},    {".", false},         {std::string("a\0b", 3), false},
      // Windows spellings: a drive, a root or share, steps between backslashes.
      {"C:\\a.txt", false},  {"c:a.txt", false},   {"\\a.txt", false},   {"\\\\srv\\share\\a", false},
      {"..\\a.txt", false},  {".\\a.txt", false}, {"src\\..\\a", false}, {"src\\a.txt", true},
  };
  for (const auto& [path, plain] : cases) EXPECT_EQ(is_plain_conflict_path(path), plain) << path;
}

TEST(ConflictPaths, UnmergedStagesOfTheIndexListing) {
  // The stage is the third field, before the tab. Stages are gathered over all the lines, whatever
  // path they belong to, and a leading plus sign is tolerated.
  EXPECT_EQ(parse_unmerged_stages("100644 aaa 1\ta.txt\n100644 bbb 2\ta.txt\n100644 ccc +3\ta b.txt\n"),
            (std::set<int>{1, 2, 3}));
  // A line without the expected fields or with a stage that is no number is skipped, and the lines
  // around it still count.
  EXPECT_EQ(parse_unmerged_stages("100644 aaa 1\tx\nnonsense\n100644 bbb x\ty\n"), (std::set<int>{1}));
  EXPECT_TRUE(parse_unmerged_stages("").empty());
  // Only an unsigned 8-bit number counts as a stage.
  EXPECT_EQ(parse_unmerged_stages("100644 a -1\tx\n100644 b 256\ty\n100644 c 255\tz\n100644 d ++2\tw\n100644 e +\tv\n"),
            (std::set<int>{255}));
}

// A side with a NUL byte is shown as binary (no text) while the others stay
// readable; a side over 200,000 bytes is cut on a character boundary.
TEST(ConflictFileVersions, BinaryAndOversizedSides) {
  testing::ScopedTempDir home;
  testing::ScopedEnv env("QUILLARBOR_HOME", home.path().string());
  testing::GitRepo repo;
  // The two-byte character occupies bytes 200,000 and 200,001, so a plain cut at 200,000 would
  // split it. The expected text therefore ends one byte earlier, at 199,999.
  const std::string big_ours = std::string(199'999, 'o') + "\xc3\xa9" + std::string(100'000, 'o');
  repo.commit_file("bin.dat", "base\n");
  repo.commit_file("big.txt", "base\n");
  repo.git("checkout -q -b feature");
  // The length 7 is needed because a plain literal would end at the NUL byte.
  repo.commit_file("bin.dat", std::string("bi\0nary", 7));
  repo.commit_file("big.txt", "theirs\n");
  repo.git("checkout -q main");
  repo.commit_file("bin.dat", "text\n");
  repo.commit_file("big.txt", big_ours);
  repo.git("merge -q feature >/dev/null 2>&1 || true");
  auto state = read_merge_conflict_state(repo.path());
  ASSERT_THAT(state, IsOk());
  ASSERT_EQ(state->conflicted_files, (std::vector<std::string>{"big.txt", "bin.dat"}));

  auto binary = read_conflict_file_versions(repo.path(), "bin.dat", *state->proof);
  ASSERT_THAT(binary, IsOk());
  EXPECT_TRUE(binary->binary);
  // A binary side is present but empty. A side that was deleted has no value at all, so the two
  // can be told apart.
  EXPECT_EQ(binary->theirs, "");
  EXPECT_EQ(binary->ours, "text\n");
  EXPECT_EQ(binary->base, "base\n");

  auto oversized = read_conflict_file_versions(repo.path(), "big.txt", *state->proof);
  ASSERT_THAT(oversized, IsOk());
  EXPECT_TRUE(oversized->truncated);
  EXPECT_FALSE(oversized->binary);
  EXPECT_EQ(oversized->ours, std::string(199'999, 'o'));
  EXPECT_EQ(oversized->theirs, "theirs\n");
}

class ConflictCommands : public MergeConflictFixture {
 protected:
  // Describes the merge at the moment of the call, so it has to be called again after each change.
  // If reading fails, the failure is recorded and an empty proof is returned, which avoids reading
  // an empty optional.
  MergeConflictProof proof() {
    auto state = read_merge_conflict_state(repo_.path());
    EXPECT_THAT(state, IsOk());
    return state.has_value() && state->proof ? *state->proof : MergeConflictProof{};
  }
};

TEST_P(ConflictCommands, FileVersionsAndLabels) {
  const auto expected = proof();
  auto versions = read_conflict_file_versions(repo_.path(), "a.txt", expected);
  ASSERT_THAT(versions, IsOk());
  EXPECT_EQ(versions->ours, "ours\n");
  EXPECT_EQ(versions->theirs, "theirs\n");
  EXPECT_EQ(versions->base, "base\n");
  ASSERT_TRUE(versions->merged.has_value());
  // The working file still holds git's own markers, where our side is called HEAD. The separate
  // labels give the branch names instead.
  EXPECT_NE(versions->merged->find("<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> feature\n"), std::string::npos);
  EXPECT_FALSE(versions->binary);
  EXPECT_FALSE(versions->truncated);
  EXPECT_EQ(versions->ours_label, "main");
  EXPECT_EQ(versions->theirs_label, "feature");

  // Deleted on our side: no "ours".
  auto gone = read_conflict_file_versions(repo_.path(), "gone.txt", expected);
  ASSERT_THAT(gone, IsOk());
  EXPECT_FALSE(gone->ours.has_value());
  EXPECT_EQ(gone->theirs, "changed on feature\n");
  EXPECT_EQ(gone->base, "keep me\n");

  // A working-tree file that is a link gives its target text, unread.
  std::filesystem::remove(repo_.path() / "a.txt");
  ASSERT_EQ(::symlink("/etc/hostname", (repo_.path() / "a.txt").c_str()), 0);
  // Replacing the file by a link changed what was reviewed, so this read needs a new proof.
  auto linked = read_conflict_file_versions(repo_.path(), "a.txt", proof());
  ASSERT_THAT(linked, IsOk());
  EXPECT_EQ(linked->merged, "/etc/hostname");

  // The proof is already stale here, yet the answer is about the path: the path is checked first.
  EXPECT_THAT(read_conflict_file_versions(repo_.path(), "../a.txt", expected),
              HasError("That file isn't part of this project."));
  // A current proof is passed so that the refusal can only be about the file, which has no
  // conflict.
  EXPECT_THAT(read_conflict_file_versions(repo_.path(), "other.txt", proof()),
              HasError("That file doesn't need resolving."));
  // The proof taken before the link replaced the file is stale.
  EXPECT_THAT(read_conflict_file_versions(repo_.path(), "a.txt", expected),
              HasError("The pending merge or its resolved files changed after review. Refresh Git and review it "
                       "again."));
}

TEST_P(ConflictCommands, KeepingASideResolvesTheFile) {
  const auto first = proof();
  // The choice is compared exactly, capital letters included, and the rejected word comes back in
  // raw.
  auto refused = apply_conflict_resolution(repo_.path(), "a.txt", "Ours", std::nullopt, first);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, R"(Pick "ours", "theirs", or "manual".)");
  EXPECT_EQ(refused.error().raw, "Ours");

  // "ours" deleted gone.txt: keeping our side removes it.
  auto removed = apply_conflict_resolution(repo_.path(), "gone.txt", "ours", std::nullopt, first);
  ASSERT_THAT(removed, IsOk());
  EXPECT_EQ(removed->conflicted_files, std::vector<std::string>{"a.txt"});
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / "gone.txt"));

  // The first proof no longer describes the merge.
  EXPECT_THAT(apply_conflict_resolution(repo_.path(), "a.txt", "theirs", std::nullopt, first),
              HasError("The pending merge or its resolved files changed after review. Refresh Git and review it "
                       "again."));

  // The state returned by one resolution carries the proof for the next, so a caller need not read
  // it again in between.
  auto resolved = apply_conflict_resolution(repo_.path(), "a.txt", "theirs", std::nullopt, *removed->proof);
  ASSERT_THAT(resolved, IsOk());
  EXPECT_EQ(read_text_file(repo_.path() / "a.txt"), "theirs\n");
  // Resolved but not concluded: still a merge, nothing left to resolve.
  EXPECT_EQ(resolved->kind, "merge");
  EXPECT_TRUE(resolved->in_progress);
  EXPECT_TRUE(resolved->conflicted_files.empty());
  // Only a.txt differs from HEAD. The deletion of gone.txt was already committed on main, so
  // keeping it stages nothing.
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"diff", "--cached", "--name-only"}), "a.txt");
}

// The edited text is capped at 200,000 bytes, is written in place of the
// file with its mode kept, and never through a link.
TEST_P(ConflictCommands, ManualResolutionBoundsModeAndLinks) {
  const auto expected = proof();
  // One byte over the cap is refused here, while exactly 200,000 bytes are saved below.
  auto too_big = apply_conflict_resolution(repo_.path(), "a.txt", "manual", std::string(200'001, 'x'), expected);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message,
            "This resolution is too big to save here - keep one side, or resolve it in your editor.");
  EXPECT_EQ(too_big.error().raw, "manual resolution payload was 200001 bytes");
  EXPECT_THAT(apply_conflict_resolution(repo_.path(), "a.txt", "manual", std::nullopt, expected),
              HasError("Nothing to save - the edited content is missing."));

  ASSERT_EQ(::chmod((repo_.path() / "a.txt").c_str(), 0750), 0);
  const auto current = proof();
  const std::string exact(200'000, 'y');
  auto saved = apply_conflict_resolution(repo_.path(), "a.txt", "manual", exact, current);
  ASSERT_THAT(saved, IsOk());
  EXPECT_EQ(read_text_file(repo_.path() / "a.txt"), exact);
  struct stat info {};
  // lstat does not follow a link, so the mode read is that of the entry itself. The mask 07777
  // drops the file type and leaves the permission bits, 0750.
  ASSERT_EQ(::lstat((repo_.path() / "a.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0750U);
  EXPECT_EQ(saved->conflicted_files, std::vector<std::string>{"gone.txt"});

  // gone.txt as a link to a file outside: refused, the target untouched.
  testing::ScopedTempDir outside;
  std::ofstream(outside.path() / "target.txt") << "outside\n";
  std::filesystem::remove(repo_.path() / "gone.txt");
  // The link is put in place before the proof is read, so the refusal is due to the link and not
  // to a stale proof.
  ASSERT_EQ(::symlink((outside.path() / "target.txt").c_str(), (repo_.path() / "gone.txt").c_str()), 0);
  EXPECT_THAT(apply_conflict_resolution(repo_.path(), "gone.txt", "manual", std::string("new\n"), proof()),
              HasError("Resolve this symbolic link in your editor, then refresh Source Control."));
  EXPECT_EQ(read_text_file(outside.path() / "target.txt"), "outside\n");

  // A file on disk over the cap is not hand-edited here.
  std::filesystem::remove(repo_.path() / "gone.txt");
  repo_.write("gone.txt", std::string(200'001, 'z'));
  // The new text has only 4 bytes; the refusal comes from the size of the file it would replace.
  EXPECT_THAT(apply_conflict_resolution(repo_.path(), "gone.txt", "manual", std::string("new\n"), proof()),
              HasError("This file is too big to hand-edit here - keep one side, or resolve it in your editor."));

  // Missing from the working tree: the edited text creates it.
  std::filesystem::remove(repo_.path() / "gone.txt");
  // This was the last conflict, so the returned list is empty.
  auto created = apply_conflict_resolution(repo_.path(), "gone.txt", "manual", std::string("new\n"), proof());
  ASSERT_THAT(created, IsOk());
  EXPECT_EQ(read_text_file(repo_.path() / "gone.txt"), "new\n");
  EXPECT_TRUE(created->conflicted_files.empty());
}

TEST_P(ConflictCommands, AbortRestoresThePreMergeCheckout) {
  const auto stale = proof();
  // Taking their side brings gone.txt back to the working tree and makes the first proof stale,
  // which the next call must notice.
  ASSERT_THAT(apply_conflict_resolution(repo_.path(), "gone.txt", "theirs", std::nullopt, stale), IsOk());
  EXPECT_THAT(abort_pending_merge(repo_.path(), stale),
              HasError("The pending merge or its resolved files changed after review. Refresh Git and review it "
                       "again."));

  auto aborted = abort_pending_merge(repo_.path(), proof());
  ASSERT_THAT(aborted, IsOk());
  EXPECT_EQ(aborted->message, "Merge aborted \u2014 the pre-merge checkout was restored.");
  EXPECT_FALSE(aborted->undo.has_value());
  EXPECT_EQ(aborted->new_sha, git_stdout_trimmed(repo_.path(), {"rev-parse", "main"}));
  EXPECT_EQ(aborted->branch, "main");
  EXPECT_EQ(read_text_file(repo_.path() / "a.txt"), "ours\n");
  // main had deleted gone.txt before the merge, so restoring that checkout removes the file the
  // resolution had brought back.
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / "gone.txt"));
  EXPECT_FALSE(std::filesystem::exists(repo_.path() / ".git/MERGE_HEAD"));
  // With no merge pending, that is what gets reported, even though the proof passed is stale as
  // well.
  EXPECT_THAT(abort_pending_merge(repo_.path(), stale),
              HasError("The merge is no longer waiting for resolution. Refresh Git."));
}

// After "merge --continue": the parents of the merge commit, and the
// compare-and-swap rollback that refuses a switched branch or a moved ref.
TEST_P(ConflictCommands, ContinuationChecks) {
  // Taken before both resolutions and kept: the reviewed HEAD and the merged commit in it stay
  // true after the merge is concluded.
  const auto reviewed = proof();
  ASSERT_THAT(apply_conflict_resolution(repo_.path(), "a.txt", "ours", std::nullopt, reviewed), IsOk());
  ASSERT_THAT(apply_conflict_resolution(repo_.path(), "gone.txt", "ours", std::nullopt, proof()), IsOk());
  // With "true" as the editor git takes the prepared message at once and does not wait for input.
  repo_.git("-c core.editor=true merge --continue");
  const auto merge_commit = *git_stdout_trimmed(repo_.path(), {"rev-parse", "HEAD"});

  const auto parents = read_commit_parents(repo_.path(), "HEAD");
  // The order matters: the first parent is the branch that was merged into, the second the commit
  // that was merged.
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_EQ(parents[0], *reviewed.state.head_sha);
  EXPECT_EQ(parents[1], reviewed.merge_head_shas[0]);
  // An unknown revision, a name that looks like an option and a root commit each give an empty
  // list, so empty alone does not tell an error from a commit without parents.
  EXPECT_TRUE(read_commit_parents(repo_.path(), "no-such-revision").empty());
  EXPECT_TRUE(read_commit_parents(repo_.path(), "--upload-pack=x").empty());
  EXPECT_TRUE(read_commit_parents(repo_.path(), *git_stdout_trimmed(repo_.path(), {"rev-list", "--max-parents=0", "HEAD"})).empty());

  int restores = 0;
  // Counts its calls, so the test can tell whether a rollback got as far as restoring the merge
  // files.
  const RestoreMergeMetadata restore = [&restores]() -> Result<void, std::string> {
    ++restores;
    return {};
  };
  // The new branch points at the same commit as main, so only the name of the checked-out branch
  // can cause the refusal.
  repo_.git("checkout -q -b other");
  EXPECT_THAT(rollback_ref_to_reviewed_head(repo_.path(), reviewed, merge_commit, restore),
              HasError(R"(ref rollback refused: expected branch Some("main"), found Some("other"))"));
  repo_.git("checkout -q main");
  auto without_head = reviewed;
  without_head.state.head_sha.reset();
  EXPECT_THAT(rollback_ref_to_reviewed_head(repo_.path(), without_head, merge_commit, restore),
              HasError("ref rollback refused: reviewed HEAD was unavailable"));

  // Someone moved main after the merge commit: left alone.
  repo_.commit_file("later.txt", "later\n");
  const auto later = git_stdout_trimmed(repo_.path(), {"rev-parse", "main"});
  // merge_commit is the value main is expected to hold. main now holds the later commit, so the
  // swap fails and that commit is kept.
  auto moved = rollback_ref_to_reviewed_head(repo_.path(), reviewed, merge_commit, restore);
  ASSERT_FALSE(moved.has_value());
  EXPECT_TRUE(moved.error().starts_with("ref rollback failed: ")) << moved.error();
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"rev-parse", "main"}), later);
  // None of the three refusals reached the restore step.
  EXPECT_EQ(restores, 0);

  // With the actual tip as the expected value the swap succeeds: main goes back to the reviewed
  // HEAD and the restore runs once.
  ASSERT_THAT(rollback_ref_to_reviewed_head(repo_.path(), reviewed, *later, restore), IsOk());
  EXPECT_EQ(git_stdout_trimmed(repo_.path(), {"rev-parse", "main"}), reviewed.state.head_sha);
  EXPECT_EQ(restores, 1);
}

// Only the tests of this fixture are repeated for each object format; the plain tests above run
// once.
INSTANTIATE_TEST_SUITE_P(ObjectFormats, ConflictCommands, ::testing::Values("sha1", "sha256"));

}  // namespace
}  // namespace qz::git
