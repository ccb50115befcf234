/*
 * Checks the parsers that turn one line of git's ref listing into a branch, using text alone and
 * no repository. The ahead and behind text is tested first by itself, then as one field of the
 * six-field and seven-field lines. Lines for a remote's HEAD and lines with too few fields must
 * give no branch.
 */
#include "git/branch_ref_line.hpp"

#include "git/upstream_track.hpp"

namespace qz::git {
namespace {

// Puts the separator between fields and not after the last, so six fields hold five separators and
// an empty field still counts as one.
std::string ref_line(std::initializer_list<std::string_view> fields) {
  std::string line;
  bool first = true;
  for (auto field : fields) {
    if (!first) line.push_back(kRefFieldSeparator);
    first = false;
    line.append(field);
  }
  return line;
}

TEST(UpstreamTrackTest, Cases) {
  struct Case {
    std::string_view text;
    AheadBehind counts;
  };
  // A side that is not named counts as 0, and extra spaces or brackets do no harm. 4294967296 is
  // 2^32, one more than an unsigned 32-bit number holds, and gives 0 just as text that is no
  // number does.
  const Case cases[] = {
      {"[ahead 2, behind 1]", {2, 1}}, {"  [[behind 7]]  ", {0, 7}}, {"[gone]", {0, 0}},
      {"", {0, 0}},                    {"[ahead x]", {0, 0}},       {"[ahead 4294967296]", {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_upstream_track(c.text), c.counts);
  }
}

TEST(BranchLineTest, SixFields) {
  // "abc" is listed twice to show that the first entry wins: main gets lane 2, not 9. The unlisted
  // "zzz" below gets lane 0.
  const std::vector<CommitLane> lanes = {{"abc", 2}, {"def", 5}, {"abc", 9}};
  const auto local =
      parse_branch_line(ref_line({"refs/heads/main", "main", "origin/main", "[ahead 2, behind 1]", "abc", "*"}), lanes);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*local, (BranchLine{"main", "origin/main", 2, 1, "abc", 2, true, false}));

  const auto remote = parse_branch_line(ref_line({"refs/remotes/origin/dev", "origin/dev", "", "", "zzz", " "}), lanes);
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(*remote, (BranchLine{"origin/dev", std::nullopt, 0, 0, "zzz", 0, false, true}));

  // The full ref name decides here, as the short name is plain "origin" and would pass for a
  // branch.
  EXPECT_EQ(parse_branch_line(ref_line({"refs/remotes/origin/HEAD", "origin", "", "", "abc", ""}), lanes),
            std::nullopt);
  EXPECT_EQ(parse_branch_line(ref_line({"refs/heads/main", "main", "", "", "abc"}), lanes), std::nullopt);
}

TEST(BranchLineTest, SevenFields) {
  // The worktree is matched by branch name, and its path and number are copied into the parsed
  // line.
  const std::vector<CheckedOutBranch> worktrees = {{"feature/x", "/tmp/wt-x", 1}};
  const auto local = parse_detailed_branch_line(
      ref_line({"refs/heads/feature/x", "feature/x", "origin/feature/x", "[behind 3]", "c1", "", "2024-05-01T10:00:00+02:00"}),
      worktrees);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*local, (DetailedBranchLine{"feature/x", "c1", "origin/feature/x", 0, 3, "/tmp/wt-x", 1,
                                        "2024-05-01T10:00:00+02:00", false, false}));

  // For a remote branch the upstream and its counts are dropped even though the line has them, and
  // an empty date becomes no value. The star still marks it as current.
  const auto remote = parse_detailed_branch_line(
      ref_line({"refs/remotes/origin/main", "origin/main", "ignored", "[ahead 1]", "c2", "*", ""}), worktrees);
  ASSERT_TRUE(remote.has_value());
  EXPECT_EQ(*remote, (DetailedBranchLine{"origin/main", "c2", std::nullopt, 0, 0, std::nullopt, 0, std::nullopt,
                                         true, true}));

  EXPECT_EQ(parse_detailed_branch_line(ref_line({"refs/remotes/origin/HEAD", "origin", "", "", "c", "", ""}), worktrees),
            std::nullopt);
  EXPECT_EQ(parse_detailed_branch_line(ref_line({"refs/heads/a", "a", "", "", "c", ""}), worktrees), std::nullopt);
}

}  // namespace
}  // namespace qz::git
