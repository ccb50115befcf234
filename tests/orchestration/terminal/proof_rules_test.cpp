/*
 * Tests small rules that the terminal proofs build on, in two groups. The first works on values in
 * memory: when a text counts as present, whether a merge needs approval, and whether a usage
 * object has its keys. The second reads merge and command rows from a database and pins what a
 * caller gets when no row matches.
 */
#include "orchestration/terminal/proof_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/parse.hpp"
#include "orchestration/records/merge_fence_reads.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "support/result_matchers.hpp"
#include "terminal_fixture.hpp"

namespace qz::orchestration {
namespace {

TEST(ProofRules, BlankTextIsAbsentAndKeptTextIsUntrimmed) {
  EXPECT_EQ(present_text(std::nullopt), std::nullopt);
  EXPECT_EQ(present_text("   "), std::nullopt);
  // U+3000 is the ideographic space, so blank means Unicode white space and not just ASCII.
  EXPECT_EQ(present_text("\u3000\n"), std::nullopt);
  EXPECT_EQ(present_text(" ok "), " ok ");
}

TEST(ProofRules, MergeApprovalRequirement) {
  OrchestrationRun run;
  // Only a JSON boolean counts. The string "true" leaves the requirement unset, which is different
  // from false.
  run.plan = *json::parse(R"({"policy":{"requireMergeApproval":"true"}})");
  EXPECT_EQ(resolve_require_merge_approval(std::nullopt, run), std::nullopt);
  EXPECT_EQ(resolve_require_merge_approval(false, run), false);
  run.plan = *json::parse(R"({"policy":{"requireMergeApproval":true}})");
  EXPECT_EQ(resolve_require_merge_approval(std::nullopt, run), true);
  // An explicit argument wins over the plan, even when it is the laxer of the two.
  EXPECT_EQ(resolve_require_merge_approval(false, run), false);
  // A policy that is not an object is treated like one without the setting, not as an error.
  run.plan = *json::parse(R"({"policy":1})");
  EXPECT_EQ(resolve_require_merge_approval(std::nullopt, run), std::nullopt);
}

TEST(ProofRules, UsageKeysInEitherForm) {
  auto incomplete = [](std::string_view text) { return usage_keys_incomplete(*json::parse(text)->as_object()); };
  EXPECT_FALSE(incomplete(R"({"cost_usd":0,"inputTokens":1,"output_tokens":2})"));
  // A null cost still counts as present: the rule asks whether each key exists in one of its
  // spellings, not whether its value is usable.
  EXPECT_FALSE(incomplete(R"({"costUsd":null,"input_tokens":1,"outputTokens":2})"));
  EXPECT_TRUE(incomplete(R"({"costUsd":0,"inputTokens":1})"));
  EXPECT_TRUE(incomplete(R"({"inputTokens":1,"outputTokens":2})"));
  EXPECT_TRUE(incomplete("{}"));
}

class MergeFenceReads : public testing::TerminalDatabase {};

TEST_F(MergeFenceReads, KeyedRowsOrTheNoRowsError) {
  attempt("writer", 1, "merging");
  sql("INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
      "target_branch, source_sha, target_sha, status, created_at) VALUES "
      "('k', 'r1', 'writer', 1, 'w', 'main', 'aa', 'bb', 'intent', 1)");
  EXPECT_THAT(read_merge_operation_status(*connection_, {"r1", "writer", 1}),
              ::qz::testing::HasValue(std::string("intent")));
  // Attempt 1 has an operation but attempt 2 has none, so the lookup must not fall back to another
  // attempt of the same step.
  auto missing = read_merge_operation_status(*connection_, {"r1", "writer", 2});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Query returned no rows");

  attempt("check", 1, "running");
  sql("INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, prompt, status, requested_at) "
      "VALUES ('ap1', 'r1', 'check', 1, 'command', 'run?', 'approved', 1)");
  // An approved command that has not been started has no execution, and the approval alone must
  // not pass for one.
  EXPECT_FALSE(read_command_execution_by_approval(*connection_, "ap1").has_value());
  sql("INSERT INTO orchestration_command_executions (request_hash, approval_id, run_id, step_id, attempt, "
      "binding_key, execution_id, status, created_at) VALUES ('h', 'ap1', 'r1', 'check', 1, 'b', 'e', 'reserved', 1)");
  auto reserved = read_command_execution_by_approval(*connection_, "ap1");
  ASSERT_TRUE(reserved.has_value());
  EXPECT_EQ(reserved->status, "reserved");
  // A reservation is stored before there is any outcome, so the row is found while its result is
  // absent.
  EXPECT_FALSE(reserved->result_json.has_value());
}

}  // namespace
}  // namespace qz::orchestration
