/*
 * Tests the readers that turn git output into source changes, status summaries, logs and diffs.
 * The parsers are fed hand-made bytes, with NUL as the separator, so that malformed records and
 * limits can be tried without a repository. The inspection, status, log and diff readers run on
 * temporary repositories that are changed step by step, and the expected counts depend on the
 * order of those steps. Folders outside a work tree are tried as well, and there the readers
 * report that there is no repository instead of failing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/history/git_log.hpp"
#include "git/history/working_diff.hpp"
#include "git/status/porcelain_status.hpp"
#include "git/status/project_git_status.hpp"
#include "git/status/source_inspection.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git {
namespace {

using namespace std::string_literals;
using testing::GitRepo;
using testing::HasError;
using testing::IsOk;
using Status = WorktreeSourceChangeStatus;

TEST(PorcelainStatus, StatusLettersAndColumns) {
  const std::tuple<std::string, Status, bool, bool> cases[] = {
      {" M", Status::kModified, false, true}, {"M ", Status::kModified, true, false},
      {"AA", Status::kUnmerged, true, true},  {"DD", Status::kUnmerged, true, true},
      {"UU", Status::kUnmerged, true, true},  {"AU", Status::kUnmerged, true, true},
      {"UD", Status::kUnmerged, true, true},  {"A ", Status::kAdded, true, false},
      {" D", Status::kDeleted, false, true},  {"T ", Status::kTypeChanged, true, false},
      {"??", Status::kUntracked, false, true},
  };
  for (const auto& [letters, status, staged, unstaged] : cases) {
    // The s suffix keeps the NUL that ends the record; as a plain literal, "\0" would append
    // nothing.
    auto parsed = parse_porcelain_status(letters + " f.txt" + "\0"s, "");
    ASSERT_THAT(parsed, IsOk()) << letters;
    ASSERT_EQ(parsed->changes.size(), 1u);
    EXPECT_EQ(parsed->changes[0].status, status) << letters;
    EXPECT_EQ(parsed->changes[0].staged, staged) << letters;
    EXPECT_EQ(parsed->changes[0].unstaged, unstaged) << letters;
  }
}

TEST(PorcelainStatus, RenamesPrefixesAndRefusals) {
  // A rename takes two fields, the new path first and then the old one, so these three fields make
  // two changes. The prefix "sub/" is cut from both paths of the rename.
  auto renamed = parse_porcelain_status("R  sub/new.txt\0sub/old.txt\0?? sub/u.txt\0"s, "sub/");
  ASSERT_THAT(renamed, IsOk());
  ASSERT_EQ(renamed->changes.size(), 2u);
  EXPECT_EQ(renamed->changes[0].path, "new.txt");
  EXPECT_EQ(renamed->changes[0].previous_path, "old.txt");
  EXPECT_EQ(renamed->tracked_count, 1u);
  EXPECT_EQ(renamed->untracked_count, 1u);

  EXPECT_THAT(parse_porcelain_status("R  a\0"s, ""), HasError("Git omitted the previous path for a rename or copy"));
  // The prefix is also a boundary: a path that does not start with "sub/" is an error, not an
  // entry to skip.
  EXPECT_THAT(parse_porcelain_status(" M other/a\0"s, "sub/"),
              HasError("Git reported a changed path outside the opened project"));
  // A .git component is refused in the middle of a path too.
  EXPECT_THAT(parse_porcelain_status(" M a/.git/x\0"s, ""), HasError("Git reported an unsafe project-relative path"));
  EXPECT_THAT(parse_porcelain_status(" Ma\0"s, ""), HasError("Git returned malformed porcelain status output"));
  EXPECT_THAT(parse_porcelain_status("XY a\0"s, ""), HasError("Git reported an unsupported worktree status: XY"));
  EXPECT_THAT(parse_porcelain_status(" M \xff\0"s, ""), HasError("A changed Git path is not valid UTF-8"));
  // The name starts with ".git" but is not that component, so a check by plain prefix would
  // wrongly refuse it.
  EXPECT_THAT(parse_porcelain_status(" M .gitignore\0"s, ""), IsOk());
}

TEST(PorcelainStatus, KeepsTwentyThousandEntriesAndCountsAll) {
  std::string output;
  // One entry more than the list keeps, so the last one is dropped from the changes while the
  // count still includes it.
  for (int i = 0; i < 20'001; ++i) output += "?? f" + std::to_string(i) + '\0';
  auto parsed = parse_porcelain_status(output, "");
  ASSERT_THAT(parsed, IsOk());
  EXPECT_EQ(parsed->changes.size(), 20'000u);
  EXPECT_EQ(parsed->untracked_count, 20'001u);
  EXPECT_TRUE(parsed->truncated);
}

TEST(SourceStateFingerprint, FixedVector) {
  // Changing the tag or the framing changes this value: never silently.
  EXPECT_EQ(source_state_fingerprint("", "", "", std::nullopt).size(), 64u);
  EXPECT_EQ(source_state_fingerprint("i", "s", "t", "main"), source_state_fingerprint("i", "s", "t", "main"));
  // Joined without framing, "t" + "main" and "tm" + "ain" are both "tmain"; the boundaries between
  // fields must enter the hash.
  EXPECT_NE(source_state_fingerprint("i", "s", "t", "main"), source_state_fingerprint("i", "s", "tm", "ain"));
  EXPECT_EQ(source_state_fingerprint("", "", "", std::nullopt),
            "5089cf69a8fd1fbca36188dd827ec331bd8906c1ddf9d7419e658a354dcf7daf");
  EXPECT_EQ(source_state_fingerprint("idx", "st", "tree", "main"),
            "27142abf5b0dc0b1cf942629c2388291c00de44a5dcbc428f1b40d33574cc69f");
}

class SourceInspection : public ::testing::TestWithParam<std::string> {};

TEST_P(SourceInspection, ReadsOneStableMoment) {
  // The parameter is the object format, so the same steps run with short and long object ids.
  GitRepo repo(GetParam());
  repo.commit_file("sub/a.txt", "one\n");
  repo.commit_file("top.txt", "top\n");
  repo.write("sub/a.txt", "two\n");
  // The two escaped bytes are é in UTF-8. The path must come back as these bytes, not in git's
  // quoted octal form.
  repo.write("sub/caf\xc3\xa9.txt", "new\n");
  repo.write("top.txt", "changed\n");

  // Opened at "sub", so the edit to top.txt falls outside and two of the three changed paths
  // remain.
  auto full = inspect_worktree_source_changes(repo.path() / "sub");
  ASSERT_THAT(full, IsOk());
  EXPECT_TRUE(full->is_git_repo);
  EXPECT_EQ(full->source_branch, "main");
  ASSERT_TRUE(full->source_snapshot_sha.has_value());
  // An object id has 64 hex digits with SHA-256 and 40 with SHA-1.
  EXPECT_EQ(full->source_snapshot_sha->size(), GetParam() == "sha256" ? 64u : 40u);
  ASSERT_EQ(full->changes.size(), 2u);
  EXPECT_EQ(full->changes[0].path, "a.txt");
  EXPECT_EQ(full->changes[1].path, "caf\xc3\xa9.txt");
  EXPECT_EQ(full->total_count, 2u);

  // Nothing changed in between, so the state hash must repeat; a hash that took in the time or a
  // temporary path would differ.
  auto again = inspect_worktree_source_changes(repo.path() / "sub");
  ASSERT_THAT(again, IsOk());
  EXPECT_EQ(again->source_state_sha, full->source_state_sha);

  auto light = inspect_worktree_source_changes_light(repo.path() / "sub");
  ASSERT_THAT(light, IsOk());
  EXPECT_EQ(light->changes, full->changes);
  // The light reading agrees on changes and HEAD but leaves the snapshot id empty.
  EXPECT_EQ(light->source_snapshot_sha, std::nullopt);
  EXPECT_EQ(light->head_sha, full->head_sha);
}

INSTANTIATE_TEST_SUITE_P(ObjectFormats, SourceInspection, ::testing::Values("sha1", "sha256"));

TEST(SourceInspectionOutside, NotAWorkTreeAndMissingFolder) {
  testing::ScopedTempDir plain;
  auto outside = inspect_worktree_source_changes(plain.path());
  ASSERT_THAT(outside, IsOk());
  EXPECT_FALSE(outside->is_git_repo);
  // A folder that does not exist is an error, unlike an existing folder outside a work tree, which
  // is a normal result.
  auto missing = inspect_worktree_source_changes_light(plain.path() / "gone");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error(), ::testing::StartsWith("failed to run git: "));
}

TEST(ProjectGitStatus, CountsDistinctPathsAndTimes) {
  GitRepo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.git("add a.txt b.txt");
  repo.write("c.txt", "c\n");
  auto unborn = read_git_status(repo.path());
  EXPECT_TRUE(unborn.is_git_repo);
  // Before the first commit the two staged files and the untracked c.txt count, which makes three.
  EXPECT_EQ(unborn.uncommitted_changes, 3u);
  EXPECT_EQ(unborn.last_commit_time, std::nullopt);

  repo.git("commit -q -m first");
  repo.write("a.txt", "changed\n");
  repo.git("add a.txt");
  repo.write("a.txt", "changed again\n");
  auto status = read_git_status(repo.path());
  EXPECT_EQ(status.uncommitted_changes, 2u) << "a.txt staged and modified counts once, with the untracked c.txt";
  EXPECT_TRUE(status.last_commit_time.has_value());
  // The repository has no remote, so there is no push to date.
  EXPECT_EQ(status.last_push_time, std::nullopt);

  repo.git("checkout -q --detach");
  // With HEAD detached there is no branch name, and the reader gives the word "HEAD" instead.
  EXPECT_EQ(read_git_branch(repo.path()).branch, "HEAD");
  testing::ScopedTempDir plain;
  EXPECT_FALSE(read_git_status(plain.path()).is_git_repo);
  EXPECT_TRUE(read_git_status(plain.path()).path_exists);
}

TEST(GitLog, ParsesAndClamps) {
  // A record needs four fields. "short" has two and the next line is empty, so both are dropped;
  // the fourth field takes the rest of its line, further NULs included, and the carriage return
  // after "t2" is cut off.
  const auto parsed = parse_evidence_log("a1\0subj\0me\0t1\0extra\nshort\0x\n\nb2\0s2\0you\0t2\r\n"s);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0].timestamp, "t1\0extra"s);
  EXPECT_EQ(parsed[1], (EvidenceCommit{"b2", "s2", "you", "t2"}));

  GitRepo repo;
  EXPECT_TRUE(read_git_log(repo.path(), 5).empty());
  repo.commit_file("a.txt", "1\n", "one");
  repo.commit_file("a.txt", "2\n", "two");
  // A limit of 0 is raised to 1, and 500 returns the two commits there are.
  EXPECT_EQ(read_git_log(repo.path(), 0).size(), 1u);
  EXPECT_EQ(read_git_log(repo.path(), 500).size(), 2u);
  repo.git("checkout -q -b feature");
  repo.commit_file("b.txt", "b\n", "feature work");
  // The range holds what feature has and main lacks, which is one commit here, and a limit of 0
  // still returns it.
  const auto range = read_merge_commit_range(repo.path(), "main", "feature", 0);
  ASSERT_EQ(range.size(), 1u);
  EXPECT_EQ(range[0].message, "feature work");
  EXPECT_TRUE(read_merge_commit_range(repo.path(), "nope", "feature", 10).empty());
  // A base that looks like an option gives an empty range, just as an unknown branch does.
  EXPECT_TRUE(read_merge_commit_range(repo.path(), "--upload-pack=x", "feature", 10).empty());
}

TEST(WorkingDiff, CapsAtCharacterBoundariesAndCountsWholeDiff) {
  // The first nine letters take 9 bytes and é takes bytes 10 and 11. A cap of 10 would split it,
  // so the text is cut back to 9 bytes before the marker is added.
  std::string text = "abcdefghi\xc3\xa9xyz";
  EXPECT_TRUE(cap_diff_text(text, 10));
  EXPECT_EQ(text, "abcdefghi"s + std::string(kDiffTruncationMarker));

  GitRepo repo("sha256");
  repo.write("new.txt", "one\ntwo\n");
  repo.git("add new.txt");
  // The length is given because the content starts with NUL, which would otherwise end the string
  // at once. That NUL also makes git treat the file as binary.
  repo.write("untracked.bin", std::string("\0\1\2", 3));
  auto diff = read_working_diff(repo.path(), std::nullopt);
  EXPECT_TRUE(diff.is_git_repo);
  EXPECT_EQ(diff.head_sha, std::nullopt);
  EXPECT_THAT(diff.staged_diff, ::testing::HasSubstr("+two"));
  // The staged and the untracked file both count, while the added lines come from new.txt alone.
  EXPECT_EQ(diff.files, 2u);
  EXPECT_EQ(diff.added, 2u) << "the binary file counts 0";
  EXPECT_FALSE(diff.truncated);

  testing::ScopedTempDir plain;
  EXPECT_FALSE(read_working_diff(plain.path(), 10).is_git_repo);
}

}  // namespace
}  // namespace qz::git
