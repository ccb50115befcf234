/*
 * Checks the pure functions that turn a reviewer's text and agent events into a gate answer. Text
 * and completion events fill a capture, which is bounded in size and joined at the end; failure
 * events end the turn with a message; the terminal event yields usage and a status. The verdict is
 * read separately from the finished text, against the token expected. No runtime or process is
 * involved, so each case is only an input and its expected result.
 */
#include "orchestration/gates/review_answer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/parse.hpp"

namespace qz::orchestration {
namespace {

// Malformed JSON is recorded as a test failure, and a default value is returned so that the
// calling test still runs on.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(json::Value());
}

constexpr std::string_view kNoPair = "Review output did not contain one matching backend-attested terminal verdict";

// The first case shows what is tolerated: spaces, a tab or a carriage return around the two lines,
// and blank lines after them. A matching FAIL pair is a real rejection with its own message. The
// other cases share `kNoPair`: a token differing only in letter case, a second verdict line, an
// attestation for another token, a PASS beside a FAIL, and an attestation with no verdict line.
TEST(ReviewVerdict, OnlyTheExactFinalPairOfThisTokenPasses) {
  struct Case {
    std::string output;
    bool success;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"Looks good.\r\n  ORCHESTRATION_VERDICT: PASS  \n\tQUILLARBOR_REVIEW_ATTESTATION tok: PASS\n\n\n", true,
       std::nullopt},
      {"Bad.\nORCHESTRATION_VERDICT: FAIL\nQUILLARBOR_REVIEW_ATTESTATION tok: FAIL",
       false, "The backend-attested reviewer rejected the frozen snapshot"},
      {"ORCHESTRATION_VERDICT: PASS\nQUILLARBOR_REVIEW_ATTESTATION TOK: PASS", false, std::string(kNoPair)},
      {"ORCHESTRATION_VERDICT: PASS\nmore\nORCHESTRATION_VERDICT: PASS\nQUILLARBOR_REVIEW_ATTESTATION tok: PASS", false,
       std::string(kNoPair)},
      {"QUILLARBOR_REVIEW_ATTESTATION old: PASS\nORCHESTRATION_VERDICT: PASS\nQUILLARBOR_REVIEW_ATTESTATION tok: PASS",
       false, std::string(kNoPair)},
      {"ORCHESTRATION_VERDICT: PASS\nQUILLARBOR_REVIEW_ATTESTATION tok: FAIL", false, std::string(kNoPair)},
      {"QUILLARBOR_REVIEW_ATTESTATION tok: PASS", false, std::string(kNoPair)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const auto verdict = parse_review_verdict(c.output, "tok");
    EXPECT_EQ(verdict.success, c.success);
    EXPECT_EQ(verdict.error, c.error);
  }
  // The text shown keeps the reviewer's blank lines and indentation; only a
  // line that begins with the attestation marker goes, and a carriage
  // return that ends a line.
  EXPECT_EQ(parse_review_verdict("Findings:\r\n\n  - none\nORCHESTRATION_VERDICT: PASS\n"
                                 "QUILLARBOR_REVIEW_ATTESTATION tok: PASS",
                                 "tok")
                .output,
            "Findings:\n\n  - none\nORCHESTRATION_VERDICT: PASS");
  // The tab before the attestation keeps that line in the shown text, although the same line
  // counted for the verdict above. Only the carriage return is dropped.
  EXPECT_EQ(parse_review_verdict(cases[0].output, "tok").output,
            "Looks good.\n  ORCHESTRATION_VERDICT: PASS  \n\tQUILLARBOR_REVIEW_ATTESTATION tok: PASS\n\n\n");
}

TEST(ReviewCapture, TheBoundCountsSegmentsAndTheirBytes) {
  ReviewOutputCapture capture;
  // The limit is 2,097,152 bytes and this leaves two. The completed segment costs one more byte,
  // so "yy" would reach 2,097,153 and is refused, while "y" lands exactly on the limit.
  ASSERT_TRUE(append_review_output(capture, std::string(2'097'150, 'x')).has_value());
  ASSERT_TRUE(apply_review_agent_event(capture, parsed(R"({"type":"text_complete"})")).has_value());
  EXPECT_FALSE(append_review_output(capture, "yy").has_value());
  // The same append is refused again and the smaller one after it still fits, so a refused append
  // must not add to the count.
  EXPECT_EQ(append_review_output(capture, "yy").error(), "Review gate output exceeded the 2 MiB capture limit");
  EXPECT_TRUE(append_review_output(capture, "y").has_value());

  ReviewOutputCapture small;
  // The delta "a" is replaced by the `full_text` "whole"; the numeric text, the completion without
  // text and the unknown type add nothing; "tail" is never completed but is still kept. Joined
  // with a newline, that gives "whole\ntail".
  for (const char* event : {R"({"type":"text_delta","text":"a"})", R"({"type":"text_delta","text":7})",
                            R"({"type":"text_complete","full_text":"whole"})", R"({"type":"text_complete"})",
                            R"({"type":"other"})", R"({"type":"text_delta","text":"tail"})"}) {
    const auto outcome = apply_review_agent_event(small, parsed(event));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(std::holds_alternative<ReviewGoesOn>(*outcome));
  }
  EXPECT_EQ(finish_review_output(small), "whole\ntail");
}

TEST(ReviewEvents, EndsAndFailuresOfTheTurn) {
  struct Case {
    const char* event;
    std::string error;
  };
  // Only a whole-number exit code is quoted: 3 appears in the message, while 2.5 and null are left
  // out. For a completed turn, a negative token count is treated as an omitted one, and a cost
  // that is present must be a non-negative number, so the string "0.1" is refused.
  const Case cases[] = {
      {R"({"type":"process_error","error":"boom"})", "boom"},
      {R"({"type":"process_error"})", "Review agent process failed"},
      {R"({"type":"process_exited","exit_code":3})", "Review agent process exited (3)"},
      {R"({"type":"process_exited","exit_code":2.5})", "Review agent process exited"},
      {R"({"type":"process_exited","exit_code":null})", "Review agent process exited"},
      {R"({"type":"quota_exhausted"})", "Review agent quota was exhausted before completion"},
      {R"({"type":"rate_limit_warning","rate_limit_status":"rejected"})",
       "Review agent quota was rejected before completion"},
      {R"({"type":"turn_complete","usage":{"output_tokens":1}})",
       "Provider usage attestation unavailable after dispatch: review agent terminal omitted input_tokens"},
      {R"({"type":"turn_complete","cost_usd":-1,"usage":{"input_tokens":1,"output_tokens":1}})",
       "Provider usage attestation unavailable after dispatch: review agent terminal cost_usd is not finite and "
       "non-negative"},
      {R"({"type":"turn_complete","cost_usd":"0.1","usage":{"input_tokens":1,"output_tokens":1}})",
       "Provider usage attestation unavailable after dispatch: review agent terminal cost_usd is not numeric"},
      {R"({"type":"turn_complete","usage":{"input_tokens":1,"output_tokens":-2}})",
       "Provider usage attestation unavailable after dispatch: review agent terminal omitted output_tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    ReviewOutputCapture capture;
    const auto outcome = apply_review_agent_event(capture, parsed(c.event));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), c.error);
  }
  ReviewOutputCapture capture;
  // A rate limit warning by itself does not end the turn; only the rejected status in the table
  // does.
  EXPECT_TRUE(apply_review_agent_event(capture, parsed(R"({"type":"rate_limit_warning","rate_limit_status":"ok"})"))
                  .has_value());
}

TEST(ReviewEvents, TheTerminalCarriesUsageAndItsStatus) {
  // Negative zero passes the non-negative check on cost and compares equal to 0.0.
  const auto terminal = read_review_terminal(parsed(
      R"({"cost_usd":-0.0,"duration_ms":40,"stop_reason":"end_turn","usage":{"input_tokens":10,"output_tokens":2}})"));
  ASSERT_TRUE(terminal.has_value()) << terminal.error();
  EXPECT_EQ(terminal->cost_usd, 0.0);
  EXPECT_EQ(terminal->duration_ms, 40u);
  EXPECT_EQ(terminal->input_tokens, 10u);
  EXPECT_EQ(terminal->status_failure, std::nullopt);

  // An unsuccessful stop reason does not fail the read. It is carried in `status_failure` beside
  // the usage, so the tokens spent are not lost, and a missing cost stays empty instead of
  // becoming zero.
  const auto cut = read_review_terminal(parsed(R"({"stop_reason":"max_tokens","usage":{"input_tokens":1,"output_tokens":1}})"));
  EXPECT_EQ(cut->status_failure,
            "Review agent turn ended without an explicit successful terminal status (stop_reason=max_tokens, "
            "terminal_reason=missing)");
  EXPECT_EQ(cut->cost_usd, std::nullopt);
  // Called directly, the status check returns the same kind of message as an error; whichever of
  // the two reasons is absent is printed as "missing".
  EXPECT_EQ(check_review_terminal_status(parsed(R"({"terminal_reason":"aborted"})")).error(),
            "Review agent turn ended without an explicit successful terminal status (stop_reason=missing, "
            "terminal_reason=aborted)");
}

TEST(ReviewUsage, LaterFailuresCountAsUnattestedUsage) {
  // Surrounding spaces are trimmed and the attestation prefix is put in front. A message that
  // already starts with that prefix, as below, is only trimmed, so the prefix is not added twice.
  EXPECT_EQ(review_usage_attestation_error("  channel closed "),
            "Provider usage attestation unavailable after dispatch: private review ended after provider enqueue "
            "without complete terminal usage: channel closed");
  EXPECT_EQ(review_usage_attestation_error(" Provider usage attestation unavailable after dispatch: x "),
            "Provider usage attestation unavailable after dispatch: x");
}

}  // namespace
}  // namespace qz::orchestration
