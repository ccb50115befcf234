/*
 * Decodes JSON text into the two step input records and checks which texts are accepted and what
 * the accepted ones hold. Each test sends a table of texts through a shared helper that compares
 * success or failure, then decodes one more text to look at its fields. Both records can be
 * written as an object with named keys or as an array whose elements stand for the fields in
 * order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "orchestration/records/merge_step_input.hpp"
#include "orchestration/store/step_transition.hpp"

namespace qz::orchestration {
namespace {

struct Case {
  std::string text;
  bool reads;
};

template <typename T>
void expect_reads(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const auto read = json::decode_text<T>(c.text);
    // The text itself labels a failing row, and error() is read only when there is no value to
    // hold.
    EXPECT_EQ(read.has_value(), c.reads) << c.text << (read.has_value() ? "" : ": " + read.error().display());
  }
}

TEST(StepInputRecords, TransitionPresenceKindsAndArrays) {
  // Whole numbers spelled 1.0 or 1e3 are refused for the integer attempt, yet -2 passes, so
  // decoding does not check its sign. Unknown keys are skipped, but a repeated key fails. As an
  // array, three elements are enough, twelve fill the record and a thirteenth fails.
  expect_reads<StepTransitionRequest>({
      {R"({"runId":"r","stepId":"s","status":"running"})", true},
      {R"({"runId":"r","stepId":"s","status":"Running"})", false},
      {R"({"runId":"r","stepId":"s"})", false},
      {R"({"runId":"r","stepId":"s","status":"running","attempt":1.0})", false},
      {R"({"runId":"r","stepId":"s","status":"running","attempt":1e3})", false},
      {R"({"runId":"r","stepId":"s","status":"running","attempt":-2,"other":true})", true},
      {R"({"runId":"r","runId":"q","stepId":"s","status":"running"})", false},
      {R"(["r","s","failed"])", true},
      {R"(["r","s"])", false},
      {R"(["r","s","failed",1,null,null,null,{"a":1},"e",1.5,3,4])", true},
      {R"(["r","s","failed",1,null,null,null,{"a":1},"e",1.5,3,4,5])", false},
      {R"("r")", false},
  });
  const auto full = json::decode_text<StepTransitionRequest>(
      R"({"runId":"r","stepId":"s","status":"succeeded","attempt":2,"output":null,"costUsd":3,"inputTokens":7})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->target, OrchestrationStepStatus::kSucceeded);
  EXPECT_EQ(full->attempt, 2);
  EXPECT_FALSE(full->output.has_value());  // a null output is no output
  // The text has the integer 3; a floating field takes either spelling, unlike attempt.
  EXPECT_EQ(full->cost_usd, 3.0);
  EXPECT_EQ(full->input_tokens, 7);
  EXPECT_FALSE(full->output_tokens.has_value());
}

TEST(StepInputRecords, MergeRequiresTheExactCommitsAndDefaultsTheReport) {
  const std::string required =
      R"("runId":"r","stepId":"s","attempt":1,"branch":"b","expectedTarget":"main","expectedSourceSha":"x",)"
      R"("expectedTargetSha":"y")";
  // Null is refused for inputTokens but accepted for costUsd and output. The array form needs its
  // first seven elements and takes at most eleven.
  expect_reads<OrchestrationMergeStepInput>({
      {"{" + required + "}", true},
      {R"({"runId":"r","stepId":"s","attempt":1,"expectedTarget":"main","expectedSourceSha":"x",)"
       R"("expectedTargetSha":"y"})",
       false},
      {"{" + required + R"(,"inputTokens":null})", false},
      {"{" + required + R"(,"costUsd":null,"output":null})", true},
      {R"(["r","s",1,"b","main","x","y"])", true},
      {R"(["r","s",1,"b","main","x"])", false},
      {R"(["r","s",1,"b","main","x","y",{},1.5,1,2])", true},
      {R"(["r","s",1,"b","main","x","y",{},1.5,1,2,3])", false},
  });
  const auto minimal = json::decode_text<OrchestrationMergeStepInput>("{" + required + "}");
  ASSERT_TRUE(minimal.has_value());
  EXPECT_TRUE(minimal->output.is_null());
  EXPECT_FALSE(minimal->cost_usd.has_value());
  // Absent token counts become 0, while an absent cost stays distinct from a cost of zero.
  EXPECT_EQ(minimal->input_tokens, 0);
  EXPECT_EQ(minimal->output_tokens, 0);
}

}  // namespace
}  // namespace qz::orchestration
