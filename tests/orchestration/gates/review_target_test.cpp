/*
 * Exercises a review gate in the order its steps build on one another: a target is read from the
 * stored run and writer attempt, the route is compared with the stored plan node, the live
 * checkout and target branch are compared with target and request, and a single merge base is
 * proved for two commits. Refusals are mostly compared as whole messages, so the tests also fix
 * which check reports first when several would fail. The database and Git cases share the
 * ReviewRunTest fixture, and edits to rows, branches or files stay in force for the later calls of
 * the same test unless undone.
 */
#include "orchestration/gates/review_target.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/json/parse.hpp"
#include "review_fixture.hpp"
#include "support/result_matchers.hpp"

namespace qz::orchestration {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using testing::ReviewRunTest;

// Folds both outcomes into one string, so that an expected success, written "<ok>", and an
// expected refusal fit the same comparison. This overload is preferred over the template below for
// results that carry no value.
std::string text_of(const Result<void, std::string>& result) { return result.has_value() ? "<ok>" : result.error(); }
template <typename T>
std::string text_of(const Result<T, std::string>& result) {
  return result.has_value() ? "<ok>" : result.error();
}

TEST_F(ReviewRunTest, TargetIsTheFrozenAttemptAndRoute) {
  writer_commits("b.txt", "b\n");
  auto target = resolve_private_review_target(*database_, request());
  ASSERT_TRUE(target.has_value()) << target.error();
  EXPECT_EQ(target->project_path, project_);
  EXPECT_EQ(target->writer_worktree_path, writer_path_.string());
  EXPECT_EQ(target->writer_branch, "writer");
  EXPECT_EQ(target->agent, agents::AgentId::kClaudeCode);
  EXPECT_EQ(target->model, "sonnet");
  EXPECT_EQ(target->effort, "high");
}

// Each case starts from a request that would succeed and changes the request, the stored plan or
// neither, so the message can be blamed on that one difference.
TEST_F(ReviewRunTest, TargetRefusals) {
  const std::string hex40(40, 'a');
  struct Case {
    std::string name;
    std::function<void(OrchestrationReviewGateInput&)> change;
    // Spliced into a single-quoted SQL literal below, so a plan here must not contain an
    // apostrophe.
    std::string plan;  // replaces the frozen plan when not empty
    std::string expected;
  };
  // Stops right after the agentId key, so a case supplies the quoted agent, the rest of the
  // executor and all closing brackets. Appending "codex"},"timeoutMs":-1}]} gives one node whose
  // only defect is its timeout.
  const std::string reviewing = R"({"nodes":[{"id":"review","executor":{"agentId":)";
  // The near misses mark the edges of each rule. An id of 41 digits is refused while 64 uppercase
  // digits pass, although no such commit was made, so resolving checks the form of an id and not
  // its existence. Run, gate and agent names must match exactly, including case. A model or effort
  // of blanks alone counts as not set, yet "o3 " keeps its trailing space and is refused.
  const std::vector<Case> cases = {
      {"41 hex digits", [&](auto& in) { in.source_sha = hex40 + "a"; }, "",
       "Review sourceSha must be a full hexadecimal Git object id"},
      {"a g in the source", [&](auto& in) { in.source_sha = std::string(39, 'a') + "g"; }, "",
       "Review sourceSha must be a full hexadecimal Git object id"},
      {"short target", [&](auto& in) { in.target_sha = "abc"; }, "",
       "Review targetSha must be a full hexadecimal Git object id"},
      {"64 hex digits pass the id check", [&](auto& in) { in.source_sha = std::string(64, 'F'); }, "", "<ok>"},
      {"unknown run", [](auto& in) { in.run_id = "x"; }, "",
       "Database error: Invalid orchestration request: run x does not exist"},
      {"another attempt of the step", [](auto& in) { in.attempt = 2; }, "", "Writer attempt r1:build:2 does not exist"},
      {"gate id in another case", [](auto& in) { in.gate_id = "Review"; }, "", "Frozen plan has no review gate Review"},
      {"no route", [](auto&) {}, R"({"nodes":[{"id":"review","timeoutMs":300000}]})",
       "Frozen review gate review has no agent route"},
      {"agent in another case", [](auto&) {}, reviewing + R"("Claude_Code"},"timeoutMs":300000}]})",
       "Frozen review gate review uses unsupported agent Claude_Code"},
      {"effort of another type", [](auto&) {}, reviewing + R"("codex","effort":3},"timeoutMs":300000}]})",
       "Frozen review gate review has an invalid effort route"},
      {"model with a trailing space", [](auto&) {}, reviewing + R"("codex","modelId":"o3 "},"timeoutMs":300000}]})",
       "Review session model differs from frozen route o3 "},
      {"request timeout differs", [](auto& in) { in.timeout_ms = 600000; }, "",
       "Review timeout 600000 differs from frozen gate timeout 300000"},
      {"negative frozen timeout", [](auto&) {}, reviewing + R"("codex"},"timeoutMs":-1}]})",
       "Frozen review gate review has no valid timeout"},
      {"fractional frozen timeout", [](auto&) {}, reviewing + R"("codex"},"timeoutMs":1.5}]})",
       "Frozen review gate review has no valid timeout"},
      {"blank effort and model inherit", [](auto&) {},
       reviewing + R"("grok","modelId":"  ","effort":" "},"timeoutMs":300000}]})", "<ok>"},
  };
  for (const auto& c : cases) {
    // Must happen before the resolve call, which reads the plan from the database and not from the
    // request.
    if (!c.plan.empty()) sql("UPDATE orchestration_runs SET plan_json = '" + c.plan + "' WHERE id = 'r1'");
    auto input = request();
    c.change(input);
    EXPECT_EQ(text_of(resolve_private_review_target(*database_, input)), c.expected) << c.name;
    // Puts the standard plan back even after a failed expectation, since EXPECT does not leave the
    // loop. Without it the next case with an empty plan would run against this one's.
    sql("UPDATE orchestration_runs SET plan_json = '" + std::string(testing::kReviewPlan) + "' WHERE id = 'r1'");
  }

  // The branch is cleared first because the worktree is checked before it: once both are NULL, the
  // second expectation gets the worktree message, and in the opposite order the branch refusal
  // could not be reached.
  sql("UPDATE orchestration_step_attempts SET branch = NULL");
  EXPECT_THAT(resolve_private_review_target(*database_, request()),
              HasError("The frozen writer attempt has no source branch"));
  sql("UPDATE orchestration_step_attempts SET worktree_path = NULL");
  EXPECT_THAT(resolve_private_review_target(*database_, request()),
              HasError("The frozen writer attempt has no retained worktree"));
}

// The route check compares what the reviewer is given with the route as
// stored, untrimmed.
TEST(FrozenReviewRoute, EffortAndModelAgainstTheRoute) {
  // The fragment starts with a comma because it continues the executor object after agentId:
  // ,"effort":"high" yields {"agentId":"codex","effort":"high"}. It has to leave valid JSON, as
  // the parse result is dereferenced directly.
  const auto node = [](std::string_view executor) {
    return *json::parse(R"({"id":"g","timeoutMs":5,"executor":{"agentId":"codex")" + std::string(executor) + "}}");
  };
  const std::optional<std::string> none;
  // Agent and timeout are fixed to the values in the node, codex and 5, so only model and effort
  // can differ.
  const auto check = [&](const json::Value& n, std::optional<std::string> model, std::optional<std::string> effort) {
    return text_of(check_frozen_review_route(n, "g", agents::AgentId::kCodex, model, effort, 5));
  };
  EXPECT_EQ(check(node(""), none, none), "<ok>");
  // An unset effort is reported as "inherit" on whichever side lacks it. It is no wildcard: a set
  // effort against an unset route is refused just like the reverse.
  EXPECT_EQ(check(node(""), none, "high"), "Review session effort high differs from frozen route inherit");
  EXPECT_EQ(check(node(R"(,"effort":"high")"), none, none),
            "Review session effort inherit differs from frozen route high");
  EXPECT_EQ(check(node(R"(,"effort":"high")"), none, "low"), "Review session effort low differs from frozen route high");
  EXPECT_EQ(check(node(R"(,"modelId":"o3")"), none, none), "Review session model differs from frozen route o3");
  EXPECT_EQ(check(node(R"(,"modelId":"o3")"), "o3", none), "<ok>");
  EXPECT_EQ(text_of(check_frozen_review_route(node(""), "g", agents::AgentId::kGrok, none, none, 5)),
            "Review session agent grok differs from frozen route codex");
}

TEST_F(ReviewRunTest, BranchesProveTheFrozenCheckoutAndTarget) {
  writer_commits("b.txt", "b\n");
  auto target = resolve_private_review_target(*database_, request());
  ASSERT_TRUE(target.has_value()) << target.error();
  EXPECT_THAT(verify_review_branches(*target, request()), IsOk());

  auto upper = request();
  // Still a well-formed id of the same commit, but the comparison is on the text, so uppercase
  // digits count as a moved target. A caller has to pass the id as Git prints it.
  std::ranges::transform(upper.target_sha, upper.target_sha.begin(), [](char c) { return std::toupper(c); });
  EXPECT_EQ(text_of(verify_review_branches(*target, upper)),
            "Review target moved: frozen " + upper.target_sha + ", current " + sha("main"));
  auto bad_branch = request();
  // Git forbids two consecutive dots in a branch name, so this fails on its form. The well-formed
  // "nowhere" below gets as far as the lookup and fails there.
  bad_branch.target_branch = "a..b";
  EXPECT_EQ(text_of(verify_review_branches(*target, bad_branch)),
            "Review target branch is not a valid branch name: a..b");
  auto missing_branch = request();
  missing_branch.target_branch = "nowhere";
  EXPECT_EQ(text_of(verify_review_branches(*target, missing_branch)), "Cannot resolve review target branch nowhere");

  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // check. One untracked file is enough to make the worktree unclean.
  std::ofstream(writer_path_ / "loose.txt") << "untracked\n";
  EXPECT_EQ(text_of(verify_review_branches(*target, request())),
            "Command gate requires a clean frozen worktree: " + std::filesystem::canonical(writer_path_).string());
  // Restores a clean worktree, so the refusals below come from the branch and the commit.
  std::filesystem::remove(writer_path_ / "loose.txt");

  // Taken before the writer moves and pinned into the later request, so the frozen id stays the
  // same while HEAD advances.
  const auto frozen_source = request().source_sha;
  // The new branch points at the same commit, which leaves the branch name as the only difference.
  in_writer("checkout -q -b elsewhere");
  auto frozen = request();
  frozen.source_sha = frozen_source;
  EXPECT_EQ(text_of(verify_review_branches(*target, frozen)),
            "Frozen writer checkout moved from branch writer to elsewhere");
  // Now both the branch and the commit are wrong, and the stale commit is what gets reported: HEAD
  // is compared before the branch name. The branch expectation therefore has to come before this
  // commit.
  writer_commits("c.txt", "c\n");
  EXPECT_EQ(text_of(verify_review_branches(*target, frozen)),
            "Command gate snapshot is stale: approved " + frozen_source + ", current HEAD is " + sha("elsewhere"));
}

TEST_F(ReviewRunTest, MergeBaseIsExactlyOneVerifiableCommit) {
  // The merge base needs no more of the target than the repository path; the remaining fields keep
  // their defaults.
  const PrivateReviewTarget target{.project_path = project_};
  const auto base_of = [&](const std::string& target_ref, const std::string& source_ref) {
    auto input = request();
    input.target_sha = sha(target_ref);
    input.source_sha = sha(source_ref);
    return resolve_private_review_merge_base(target, input);
  };
  // Read before either side commits, so it is the point where main and writer part.
  const std::string base = sha("main");
  writer_commits("b.txt", "b\n");
  repo_.commit_file("m.txt", "main moves on\n");
  auto proof = base_of("main", "writer");
  ASSERT_TRUE(proof.has_value()) << proof.error();
  EXPECT_EQ(proof->merge_base_sha, base);
  EXPECT_EQ(proof->source_sha, sha("writer"));
  EXPECT_EQ(proof->target_sha, sha("main"));

  // Criss-cross: each side merged the other's tip, so both tips are bases.
  repo_.git("branch left main");
  repo_.git("branch right writer");
  repo_.git("checkout -q left");
  // The two sides added different files, so both merges finish without a conflict, and --no-edit
  // keeps Git from opening an editor for the message.
  repo_.git("merge -q --no-edit writer");
  repo_.git("checkout -q right");
  repo_.git("merge -q --no-edit main");
  repo_.git("checkout -q main");
  // With two equally good bases the proof is refused; neither is picked.
  EXPECT_EQ(text_of(base_of("left", "right")),
            "Private review requires exactly one backend-verifiable source/target merge base");

  // An orphan branch starts without a parent, so it shares no history with main. Git then exits
  // with 1 and prints nothing, which is why the expected message ends in a colon and a space.
  repo_.git("checkout -q --orphan lonely");
  repo_.commit_file("z.txt", "z\n");
  EXPECT_EQ(text_of(base_of("lonely", "main")),
            "Cannot resolve private review merge base: git exited with exit code: 1: ");
}

}  // namespace
}  // namespace qz::orchestration
