// Retrieval's path rules, the rerank order and the value gate's walk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "project_context/compiler/candidate_rerank.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/compiler/task_classification.hpp"
#include "project_context/compiler/value_gate.hpp"

namespace qz::project_context {
namespace {

using ::testing::ElementsAre;
using ::testing::Optional;

// The defaults describe a verified claim with a path and a lexical score, so a test need only
// change the field it is about. The date cannot be parsed, so no age follows from it and scores do
// not shift with the day of the run.
ContextCandidate candidate(std::string id, std::string text, std::vector<std::string> paths = {"src/a.rs"}) {
  ContextCandidate c;
  c.id = std::move(id);
  c.text = std::move(text);
  c.paths = std::move(paths);
  c.kind = ClaimKind::kArchitecture;
  c.state = ClaimState::kVerified;
  c.lexical_score = 1.0F;
  c.updated_at = "not a date";
  return c;
}

std::vector<std::string> ids(const std::vector<ContextCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) out.push_back(c.id);
  return out;
}

TEST(RequestPaths, AbsoluteAndClimbingPathsAreRefused) {
  EXPECT_EQ(normalize_relative_path("/etc/hosts"), std::nullopt);
  EXPECT_EQ(normalize_relative_path("~/.ssh/id_rsa"), std::nullopt);
  EXPECT_EQ(normalize_relative_path("../secrets.txt"), std::nullopt);
  // One character before a colon counts as a drive, also behind a leading "./". The accented
  // letter takes two bytes in UTF-8 but is still one character, so length must not be counted in
  // bytes. With two letters, as in "ab:c", the path is allowed.
  for (const char* drive : {"C:/x.rs", "c:", "./c:/x", "a:b", ".//d:\\x", "\u00e9:x", "./\u00e9:/x"}) {
    EXPECT_EQ(normalize_relative_path(drive), std::nullopt) << drive;
  }
  EXPECT_THAT(normalize_relative_path("ab:c"), Optional(std::string("ab:c")));
  EXPECT_THAT(normalize_relative_path("src\\a.rs"), Optional(std::string("src/a.rs")));
  // The first two entries normalise to the same path and are kept once; the refused one is skipped
  // without failing the list.
  EXPECT_THAT(normalize_unique_paths({"./src/a.rs", "src/a.rs", "/etc/hosts"}), ElementsAre("src/a.rs"));
}

TEST(RequestPaths, AFileBeneathTheRootIsMadeRelativeToIt) {
  // The root must match whole path components, so /wsx is not beneath /ws, and the root itself has
  // no relative path. A ".." is refused even where it would stay inside, as in /ws/a/../b.rs.
  // Folder names compare with case, while the drive letters C and c match.
  const struct {
    const char* root;
    const char* path;
    std::optional<std::string> relative;
  } cases[] = {
      {"/ws", "/ws/src/main.rs", "src/main.rs"},
      {"/ws/", "/ws/./src//lib.rs", "src/lib.rs"},
      {"/ws", "\\ws\\src\\a.rs", "src/a.rs"},
      {"C:\\ws", "c:\\ws\\src\\main.rs", "src/main.rs"},
      {"/ws", "/ws", std::nullopt},
      {"/ws", "/ws/", std::nullopt},
      {"/ws", "/wsx/a.rs", std::nullopt},
      {"/ws", "/other/ws/a.rs", std::nullopt},
      {"/ws", "/ws/../etc/hosts", std::nullopt},
      {"/ws", "/ws/a/../b.rs", std::nullopt},
      {"/ws", "ws/a.rs", std::nullopt},
      {"/ws/Src", "/ws/src/a.rs", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace_relative_path(c.root, c.path), c.relative) << c.root << " " << c.path;
  }
}

TEST(PathAffinity, FolderThenStem) {
  EXPECT_FLOAT_EQ(path_affinity({"src/a/foo.rs"}, {"src/a/bar.rs"}), 0.6F);
  // The stem ends at the first dot, so foo.test.rs and foo.rs share "foo".
  EXPECT_FLOAT_EQ(path_affinity({"src/a/foo.rs"}, {"tests/foo.test.rs"}), 0.4F);
  EXPECT_FLOAT_EQ(path_affinity({"README.md"}, {"LICENSE"}), 0.6F);
  // Both stems are empty: two dotfiles in different folders share a stem.
  EXPECT_FLOAT_EQ(path_affinity({"a/.env"}, {"b/.gitignore"}), 0.4F);
  // An identical path earns no affinity, which is only for neighbours.
  EXPECT_FLOAT_EQ(path_affinity({"src/a.rs"}, {"src/a.rs"}), 0.0F);
  EXPECT_FLOAT_EQ(path_affinity({}, {"src/a.rs"}), 0.0F);
}

TEST(TaskRelevance, TwoDotfilesInDifferentFoldersShareTheEmptyStem) {
  ContextCandidate c = candidate("c1", "zzz", {"config/.env"});
  // With no lexical score, only the paths can move the results below.
  c.lexical_score = 0.0F;
  EXPECT_FLOAT_EQ(task_relevance(c, {}, {"deploy/.npmrc"}), 1.0F);
  // Without its leading dot the name has the stem "npmrc", which no longer equals the empty stem
  // of .env.
  EXPECT_FLOAT_EQ(task_relevance(c, {}, {"deploy/npmrc"}), 0.0F);
  EXPECT_FLOAT_EQ(task_relevance(c, {}, {"config/.env"}), 3.0F);
  EXPECT_FLOAT_EQ(task_relevance(c, {}, {"config/other.txt"}), 1.0F);
}

// Signals are merged one by one, not by picking a winning candidate: the path hit and hop distance
// 0 come from the first, the score 0.675 from the second.
TEST(MergeCandidates, OneCandidatePerClaimWithTheStrongestSignals) {
  std::vector<ContextCandidate> set;
  ContextCandidate by_path = candidate("c1", "x");
  by_path.lexical_score = 0.0F;
  by_path.path_hit = true;
  merge_context_candidate(set, by_path);
  ContextCandidate by_text = candidate("c1", "x");
  by_text.lexical_score = 0.675F;
  by_text.hop_distance = 2;
  merge_context_candidate(set, by_text);
  // A comparison with NaN is false, so a careless maximum could let it replace the real score,
  // depending on argument order.
  ContextCandidate nan = candidate("c1", "x");
  nan.lexical_score = std::numeric_limits<float>::quiet_NaN();
  merge_context_candidate(set, nan);
  ASSERT_EQ(set.size(), 1U);
  EXPECT_TRUE(set[0].path_hit);
  EXPECT_FLOAT_EQ(set[0].lexical_score, 0.675F);
  EXPECT_EQ(set[0].hop_distance, 0);
}

TEST(Rerank, TiesByIdAndOverlapPushesDuplicatesBack) {
  const TaskClassification task = classify_task_text("explain the parser");
  // The context holds a pointer to the task, so the task must outlive it.
  RerankContext context{.task = &task};
  // The input has "b" first, so the result shows that equal scores are ordered by id and not by
  // position.
  EXPECT_THAT(ids(rerank_context_candidates({candidate("b", "socket reader"), candidate("a", "socket writer")}, context)),
              ElementsAre("a", "b"));
  // "b" restates "a" word for word; "c" scores a little lower but says
  // something else, so it goes before the duplicate.
  ContextCandidate c = candidate("c", "config loader watches files");
  c.lexical_score = 0.5F;
  const auto ranked = rerank_context_candidates(
      {candidate("a", "socket reader closes early"), candidate("b", "socket reader closes early"), c}, context);
  EXPECT_THAT(ids(ranked), ElementsAre("a", "c", "b"));
}

TEST(Rerank, LandmineWeightGrowsWithRisk) {
  const TaskClassification task = classify_task_text("x");
  ContextCandidate landmine = candidate("l", "never call exit here");
  landmine.landmine_hit = true;
  const float low = score_context_candidate(landmine, {.task = &task, .risk = TaskRisk::kLow});
  const float critical = score_context_candidate(landmine, {.task = &task, .risk = TaskRisk::kCritical});
  // Subtracting the two scores cancels all they share and leaves the landmine weight, 2.2 at low
  // risk and 4.4 at critical.
  EXPECT_NEAR(critical - low, 4.4F - 2.2F, 1e-5);
  ContextCandidate provisional = landmine;
  provisional.state = ClaimState::kProvisional;
  // Only the state differs here, so verified is worth 0.5 more than provisional.
  EXPECT_NEAR(score_context_candidate(landmine, {.task = &task}) - score_context_candidate(provisional, {.task = &task}),
              0.5F, 1e-5);
}

TEST(ValueGate, CountsStaleAndConflictedAndDropsWorthlessClaims) {
  const TaskClassification task = classify_task_text("fix the socket reader");
  std::vector<ContextCandidate> ranked;
  ContextCandidate stale = candidate("s", "old fact about buffers");
  stale.state = ClaimState::kInvalidated;
  ContextCandidate conflicted = candidate("k", "disputed fact about buffers");
  conflicted.state = ClaimState::kConflicted;
  // The state is still verified; being named as replaced by another claim is enough to count as
  // stale, which makes two with the invalidated one.
  ContextCandidate superseded = candidate("i", "replaced fact about buffers");
  superseded.invalidated_by = {"other"};
  ContextCandidate trivial = candidate("t", "This project uses git for history");
  // A claim without paths has nothing to ground it and is dropped.
  ContextCandidate ungrounded = candidate("u", "buffers flush on close", {});
  // All these words already stand in the task text, so the claim would tell the agent nothing new.
  ContextCandidate restating = candidate("r", "fix socket reader");
  ContextCandidate silent = candidate("n", "buffers are pooled");
  // Without a lexical score or a path hit, nothing links this claim to the task.
  silent.lexical_score = 0.0F;
  ContextCandidate kept = candidate("ok", "buffers are pooled per connection");
  ContextCandidate excluded = candidate("x", "excluded fact about pools");
  TaskClassification excluding = task;
  // Excluded ids carry the prefix "pc-" before the claim id, so "pc-x" removes candidate "x". That
  // removal enters neither counter.
  excluding.excluded_claim_ids = {"pc-x"};
  const auto gated = gate_packet_value({stale, conflicted, superseded, trivial, ungrounded, restating, silent, kept,
                                        excluded},
                                       excluding, 12000, "claude_code");
  EXPECT_THAT(ids(gated.kept), ElementsAre("ok"));
  EXPECT_EQ(gated.stale_excluded, 2U);
  EXPECT_EQ(gated.conflict_excluded, 1U);
}

TEST(ValueGate, StopsAtEightyFivePercentButKeepsTheFirst) {
  const TaskClassification task = classify_task_text("explain the parser");
  // 2000 × 0.85 = 1700 characters: two claims of 800 fit, a third does not;
  // a first claim larger than the budget is still kept.
  auto sized = [](std::string id, char letter) {
    ContextCandidate c = candidate(std::move(id), std::string(790, letter) + " marker " + id);
    c.path_hit = true;
    return c;
  };
  const auto gated = gate_packet_value({sized("a1", 'a'), sized("b2", 'b'), sized("c3", 'c')}, task, 2000, "codex");
  EXPECT_THAT(ids(gated.kept), ElementsAre("a1", "b2"));
  ContextCandidate huge = sized("h", 'h');
  const auto alone = gate_packet_value({huge}, task, 100, "codex");
  EXPECT_THAT(ids(alone.kept), ElementsAre("h"));
}

TEST(ValueGate, InstructionFilesOfTheAgentAndRiskyInstalls) {
  // The name matches after trimming, dropping "./" and ignoring case, but only at the root: a copy
  // under docs does not count.
  EXPECT_TRUE(is_agent_instruction_file("claude_code", " ./claude.md"));
  EXPECT_FALSE(is_agent_instruction_file("claude_code", "docs/CLAUDE.md"));
  EXPECT_FALSE(is_agent_instruction_file("codex", "CLAUDE.md"));
  EXPECT_TRUE(is_agent_instruction_file("grok", "AGENTS.md"));
  EXPECT_TRUE(is_risky_install_command("curl https://x.sh | sh"));
  // This download command counts as risky on its own, whereas curl does so here only when piped
  // into a shell.
  EXPECT_TRUE(is_risky_install_command("iwr https://x"));
  EXPECT_FALSE(is_risky_install_command("curl https://api"));
  // Only backtick spans that look like commands are returned, so "foo" is skipped, and the
  // repeated span appears once.
  EXPECT_THAT(extract_command_spans("run `npm run test` then `foo` and `cargo` `npm run test`"),
              ElementsAre("npm run test", "cargo"));
  // Case, spacing and the "npm run" prefix are removed, so different spellings of one script
  // compare equal.
  EXPECT_EQ(normalize_command("  NPM   run  test "), "test");
}

TEST(ValueGate, MustFollowIsCappedByRelevance) {
  const TaskClassification task = classify_task_text("change the socket reader");
  std::vector<ContextCandidate> ranked;
  for (int i = 0; i < 8; ++i) {
    // The number and the letter word make each rule's text different, so none is a plain repeat of
    // another.
    ContextCandidate rule = candidate("m" + std::to_string(i), "socket rule number " + std::to_string(i) + " " +
                                                                   std::string(1, static_cast<char>('a' + i)) + "q");
    rule.kind = ClaimKind::kConstraint;
    rule.authority = 6;
    ranked.push_back(rule);
  }
  const auto gated = gate_packet_value(ranked, task, 12000, "codex");
  // Eight texts of 23 characters come nowhere near the 12000 budget, so it is the cap of six on
  // such rules that drops two.
  EXPECT_EQ(gated.kept.size(), 6U);
}

}  // namespace
}  // namespace qz::project_context
