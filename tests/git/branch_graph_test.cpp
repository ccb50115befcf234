/*
 * Checks the branch graph in three steps: giving lanes to commits, parsing the log text, and
 * reading a whole graph from a repository. The first two work on values built by hand and need no
 * git. The reading tests build temporary repositories and compare commits, tags, branches and head
 * state with the history they made.
 */
#include "git/branches/branch_graph.hpp"

#include <gtest/gtest.h>

#include "support/git_repo.hpp"
#include "support/text_file.hpp"

namespace qz::git {
namespace {

// Sets just the hash and the parents, which is what the lane cases vary; the other fields keep
// their defaults.
BranchGraphCommit commit(std::string hash, std::vector<std::string> parents) {
  BranchGraphCommit c;
  c.hash = std::move(hash);
  c.parents = std::move(parents);
  return c;
}

std::vector<std::uint32_t> lanes_of(const std::vector<BranchGraphCommit>& commits) {
  std::vector<std::uint32_t> lanes;
  for (const auto& c : commits) lanes.push_back(c.lane);
  return lanes;
}

TEST(BranchGraphLanes, OnePass) {
  struct Case {
    const char* what;
    std::vector<BranchGraphCommit> commits;  // newest first
    std::vector<std::uint32_t> lanes;
    std::uint32_t lane_count;
  };
  // In the case of two tips, t1 takes lane 0 and waits there for p1, and t2 takes lane 1 for p2,
  // so each root appears in its child's lane. The expected count is the number of lanes used over
  // the whole pass: the merge case expects 2 although its last commit is back in lane 0.
  const Case cases[] = {
      {"linear history", {commit("c", {"b"}), commit("b", {"a"}), commit("a", {})}, {0, 0, 0}, 1},
      // The merge's second parent opens lane 1; both lines meet at c, which
      // keeps the lower lane and frees lane 1 for the next new line (x).
      {"merge and meeting lines",
       {commit("m", {"a", "b"}), commit("b", {"c"}), commit("a", {"c"}), commit("c", {"r"}), commit("x", {}),
        commit("r", {})},
       {0, 1, 0, 0, 1, 0},
       2},
      {"two unrelated tips", {commit("t1", {"p1"}), commit("t2", {"p2"}), commit("p1", {}), commit("p2", {})},
       {0, 1, 0, 1},
       2},
      {"no commits", {}, {}, 0},
  };
  // Each case is copied because the assignment writes the lanes into the commits, and the table is
  // const.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(assign_graph_lanes(c.commits), c.lane_count);
    EXPECT_EQ(lanes_of(c.commits), c.lanes);
  }
}

TEST(BranchGraphLog, FieldsAndDecorations) {
  // The literals are split after some separators because a hex escape swallows each hex digit that
  // follows: joined up, the "A" of "Ann" would become part of the escape. Of the four lines, the
  // one with two fields and the blank one are skipped, so two commits remain; the first also ends
  // in a carriage return, which must not stick to the last tag.
  const std::string log =
      "h1\x1fs1\x1fp1 p2\x1fsubject, with comma\x1f" "Ann\x1f" "2024-01-01T00:00:00+00:00\x1f"
      "HEAD -> main, origin/main, tag: release-1\r\n"
      "short\x1fline\n"
      "\n"
      "h2\x1fs2\x1f\x1froot\x1f" "Bob\x1f" "2023-01-01T00:00:00+00:00\x1fHEAD\n";
  const auto parsed = parse_branch_graph_log(log);
  ASSERT_EQ(parsed.size(), 2u);
  const auto& first = parsed[0].commit;
  EXPECT_EQ(first.hash, "h1");
  EXPECT_EQ(first.short_hash, "s1");
  EXPECT_EQ(first.parents, (std::vector<std::string>{"p1", "p2"}));
  EXPECT_TRUE(first.is_merge);
  EXPECT_EQ(first.subject, "subject, with comma");
  // The arrow from HEAD and the "tag: " prefix are taken off, and a tag is listed among the refs
  // as well as in the tags.
  EXPECT_EQ(first.refs, (std::vector<std::string>{"main", "origin/main", "release-1"}));
  EXPECT_TRUE(first.is_head);
  EXPECT_EQ(parsed[0].tags, std::vector<std::string>{"release-1"});
  const auto& second = parsed[1].commit;
  EXPECT_TRUE(second.parents.empty());
  EXPECT_FALSE(second.is_merge);
  EXPECT_TRUE(second.is_head);
  // A bare HEAD, as in a detached checkout, marks the commit as head but is no ref of its own.
  EXPECT_TRUE(second.refs.empty());
}

// Limit + 1 is asked for: exactly N commits are not truncated, N + 1 are,
// and a tag beyond the limit is not listed.
TEST(BranchGraph, LimitsTagsAndHead) {
  // Both object formats run the same steps, as their commit IDs differ in length: 40 hex digits
  // against 64.
  for (const std::string format : {"sha1", "sha256"}) {
    SCOPED_TRACE(format);
    testing::GitRepo repo(format);
    repo.commit_file("a.txt", "1\n", "first");
    repo.git("tag v-old");
    repo.commit_file("a.txt", "2\n", "second");
    repo.commit_file("a.txt", "3\n", "third");
    repo.git("tag v-new");
    repo.git("branch side HEAD~1");

    auto graph = read_branch_graph(repo.path(), 3);
    EXPECT_TRUE(graph.is_git_repo);
    EXPECT_EQ(graph.commits.size(), 3u);
    EXPECT_FALSE(graph.truncated);
    EXPECT_EQ(graph.tags, (std::vector<std::string>{"v-new", "v-old"}));
    EXPECT_EQ(graph.head, "main");
    EXPECT_FALSE(graph.detached);
    // The branch "side" points at a commit on main's own line, so it needs no second lane.
    EXPECT_EQ(graph.lane_count, 1u);

    // The limit of 2 keeps "third" and "second"; the tag v-old sits on "first" and goes with it.
    graph = read_branch_graph(repo.path(), 2);
    ASSERT_EQ(graph.commits.size(), 2u);
    EXPECT_TRUE(graph.truncated);
    EXPECT_EQ(graph.tags, std::vector<std::string>{"v-new"});
    EXPECT_EQ(graph.commits[0].subject, "third");
    EXPECT_TRUE(graph.commits[0].is_head);
    EXPECT_EQ(graph.commits[0].hash.size(), format == "sha1" ? 40u : 64u);
    ASSERT_EQ(graph.branches.size(), 2u);
    EXPECT_EQ(graph.branches[0].name, "main");
    EXPECT_EQ(graph.branches[1].name, "side");
    EXPECT_EQ(graph.branches[1].tip, graph.commits[1].hash);

    // A limit of 0 is raised to 1, so the newest commit still comes back.
    graph = read_branch_graph(repo.path(), 0);
    EXPECT_EQ(graph.commits.size(), 1u);

    // HEAD now rests on "second", yet all three commits are listed, so the graph follows the
    // branches and not just HEAD. The head mark moves to index 1.
    repo.git("checkout -q --detach HEAD~1");
    graph = read_branch_graph(repo.path(), 5000);
    EXPECT_EQ(graph.head, std::nullopt);
    EXPECT_TRUE(graph.detached);
    ASSERT_EQ(graph.commits.size(), 3u);
    EXPECT_TRUE(graph.commits[1].is_head);
    EXPECT_FALSE(graph.commits[0].is_head);
  }
  testing::ScopedTempDir plain;
  const auto outside = read_branch_graph(plain.path(), 10);
  EXPECT_FALSE(outside.is_git_repo);
  EXPECT_FALSE(outside.detached);
  EXPECT_TRUE(outside.commits.empty());

  // A repository without commits differs from a plain folder: it is recognised as a repository but
  // has no commits and no lanes.
  testing::GitRepo empty;
  const auto unborn = read_branch_graph(empty.path(), 10);
  EXPECT_TRUE(unborn.is_git_repo);
  EXPECT_TRUE(unborn.commits.empty());
  EXPECT_EQ(unborn.lane_count, 0u);
}

// The caller's number is capped at 2,000: a history of 2,001 commits comes
// back cut to 2,000 and marked truncated, also when more were asked for.
TEST(BranchGraph, CapsAtTwoThousandCommits) {
  // One fast-import run writes the whole history, which spares starting git once for each of 2,001
  // commits.
  testing::GitRepo repo;
  std::string stream;
  for (int i = 1; i <= 2001; ++i) {
    const std::string message = "c" + std::to_string(i);
    // The data length must be the exact byte count of the message, 5 for "c2001", or the importer
    // misreads what follows. Each commit is a second later than the one before, which makes c2001
    // the newest.
    stream += "commit refs/heads/main\ncommitter T <t@example.invalid> " + std::to_string(1'700'000'000 + i) +
              " +0000\ndata " + std::to_string(message.size()) + "\n" + message + "\n";
    stream += "\n";  // each commit follows the branch's previous one
  }
  // Kept inside .git, so the stream does not show up as an untracked file.
  const auto stream_file = repo.path() / ".git" / "history.stream";
  testing::write_text_file(stream_file, stream);
  repo.git("fast-import --quiet < " + testing::shell_quote(stream_file.string()));

  for (const std::uint32_t asked : {2000u, 5000u}) {
    SCOPED_TRACE(asked);
    const auto graph = read_branch_graph(repo.path(), asked);
    ASSERT_EQ(graph.commits.size(), 2000u);
    EXPECT_TRUE(graph.truncated);
    // The cut falls on the oldest end: c2001 leads, and c1 is the commit left out.
    EXPECT_EQ(graph.commits.front().subject, "c2001");
    EXPECT_EQ(graph.lane_count, 1u);
  }
}

}  // namespace
}  // namespace qz::git
