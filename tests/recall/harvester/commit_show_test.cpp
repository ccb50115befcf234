/*
 * Checks how a commit is read out of git in three layers: the hash check that runs before git
 * does, the parser of the show output, and the whole read against a real repository. The parser
 * test feeds literal text and a manual clock and needs no git. The last test grows one repository
 * and reads its HEAD at several points, so its steps depend on the history left by the steps
 * before.
 */
#include "recall/harvester/commit_show.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/time/time_text.hpp"
#include "support/git_repo.hpp"
#include "support/user_git_config.hpp"

namespace qz::recall {
namespace {

// Keeps the 40 digits of a SHA-1 name and drops what follows, such as git's line end. A 64-digit
// name would be cut short.
std::string head_of(const testing::GitRepo& repo) { return repo.git_output("rev-parse HEAD").substr(0, 40); }

TEST(CommitHashCheck, OnlyAFullObjectNameReachesGit) {
  EXPECT_EQ(check_commit_hash("").error().display(), "config error: empty commit hash");
  // Each value fails for its own reason: a revision expression, a branch name, a git option, one
  // digit too few, and 40 characters that are not hex digits.
  for (const std::string& bad : std::vector<std::string>{"HEAD~1", "feature/x-1", "--output=/tmp/x", std::string(39, 'a'), std::string(40, 'g')}) {
    ASSERT_FALSE(check_commit_hash(bad).has_value()) << bad;
    EXPECT_EQ(check_commit_hash(bad).error().display(), "config error: rejected suspicious git ref: \"" + bad + "\"");
  }
  EXPECT_TRUE(check_commit_hash(std::string(40, 'a')).has_value());
  EXPECT_TRUE(check_commit_hash(std::string(64, 'F')).has_value());
}

TEST(CommitShowParse, HeaderMessageTimeAndSections) {
  time::ManualClock clock(time::parse_rfc3339("2026-01-02T03:04:05Z").value());
  // The fields are hash, author, e-mail, time and message, up to the sentinel line. Line ends are
  // mixed on purpose, since a patch carries those of its file.
  const std::string output =
      "abc\nAnn\nann@example.invalid\n2025-01-15T10:20:30+01:00\nsubject line\r\n\r\nbody\r\n  \r\n\r\n\n"
      "___RECALL_GIT_HEADER_END___\n"
      "diff --git a/src/a.rs b/src/a.rs\r\nindex 1..2 100644\r\n--- a/src/a.rs\r\n+++ b/src/a.rs\r\n"
      "@@ -1 +1 @@\r\n-old\r\n--- not a header\r\n+new\r\n"
      "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\n--- a/gone.txt\n+++ /dev/null\n-bye\n";
  auto commit = parse_commit_show_output(output, clock);
  ASSERT_TRUE(commit.has_value()) << commit.error().display();
  EXPECT_EQ(commit->hash, "abc");
  EXPECT_EQ(commit->author_name, "Ann");
  // 10:20:30 at +01:00 is 09:20:30 in UTC.
  EXPECT_EQ(time::rfc3339(commit->timestamp), "2025-01-15T09:20:30Z");
  EXPECT_EQ(commit->subject, "subject line");
  // Empty lines at the end go, but the line holding two blanks stays.
  EXPECT_EQ(commit->message, "subject line\n\nbody\n  ");
  ASSERT_EQ(commit->files.size(), 2u);
  EXPECT_EQ(commit->files[0].path, "src/a.rs");
  EXPECT_EQ(commit->files[0].removed, std::vector<std::string>{"old"});
  EXPECT_EQ(commit->files[0].added, std::vector<std::string>{"new"});
  EXPECT_TRUE(commit->files[0].patch.starts_with("diff --git a/src/a.rs b/src/a.rs\nindex"));
  EXPECT_EQ(commit->files[0].patch.find('\r'), std::string::npos);
  // The new side is /dev/null, so the path cannot come from the +++ line.
  EXPECT_EQ(commit->files[1].path, "gone.txt");
  EXPECT_EQ(commit->files[1].kind, FileChangeKind::kDeleted);

  // An empty time line is the clock's time; the sentinel may end the output.
  auto bare = parse_commit_show_output("abc\nAnn\na@b\n\nmsg\n___RECALL_GIT_HEADER_END___\n\n", clock);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->timestamp, clock.now());
  EXPECT_TRUE(bare->files.empty());

  EXPECT_EQ(parse_commit_show_output("no sentinel").error().display(),
            "config error: malformed git show output (no sentinel): no sentinel");
  // Only an empty time falls back to the clock; text that does not parse fails the whole commit.
  EXPECT_TRUE(parse_commit_show_output("abc\nA\nB\nyesterday\n\n___RECALL_GIT_HEADER_END___\n")
                  .error()
                  .display()
                  .starts_with("config error: git show: bad timestamp \"yesterday\": "));
}

// Real commits: names with blanks and non-ASCII letters, an added file, an
// empty commit, a merge, and an external diff program of the user's that
// must not run.
TEST(CommitShowRead, RealCommitsKeepTheirPaths) {
  testing::UserGitConfig user;
  // /bin/false prints nothing and fails, so the patches expected below could not appear if git ran
  // it.
  user.set("diff.external", "/bin/false");
  testing::GitRepo repo;
  // The header line becomes "a/dir b/c.txt b/dir b/c.txt"; splitting it at the first " b/" would
  // give a wrong path.
  repo.commit_file("dir b/c.txt", "one\n", "first");
  repo.commit_file("dir b/c.txt", "two\n", "second");
  auto spaced = read_commit(repo.path(), head_of(repo));
  ASSERT_TRUE(spaced.has_value()) << spaced.error().display();
  ASSERT_EQ(spaced->files.size(), 1u);
  EXPECT_EQ(spaced->files[0].path, "dir b/c.txt");
  EXPECT_EQ(spaced->files[0].added, std::vector<std::string>{"two"});
  EXPECT_EQ(spaced->subject, "second");

  // By default git prints such names quoted, with octal escapes for the non-ASCII bytes.
  repo.commit_file("naïve é.txt", "x\n", "accents");
  auto accented = read_commit(repo.path(), head_of(repo));
  ASSERT_TRUE(accented.has_value());
  ASSERT_EQ(accented->files.size(), 1u);
  EXPECT_EQ(accented->files[0].path, "naïve é.txt");
  EXPECT_EQ(accented->files[0].kind, FileChangeKind::kAdded);

  repo.git("commit -q --allow-empty -m empty");
  auto empty = read_commit(repo.path(), head_of(repo));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->files.empty());
  EXPECT_EQ(empty->message, "empty");

  repo.git("checkout -q -b side");
  repo.commit_file("side.txt", "s\n", "side");
  repo.git("checkout -q main");
  // Without a commit of its own on main the merge would fast-forward, and HEAD would be the
  // ordinary side commit.
  repo.commit_file("main.txt", "m\n", "main");
  repo.git("merge -q --no-edit side");
  auto merge = read_commit(repo.path(), head_of(repo));
  ASSERT_TRUE(merge.has_value());
  EXPECT_TRUE(merge->files.empty());

  // Forty zeros pass the hash check but name no object, so this error comes from running git.
  EXPECT_TRUE(read_commit(repo.path(), std::string(40, '0')).error().display().starts_with("config error: git show <"));
}

}  // namespace
}  // namespace qz::recall
