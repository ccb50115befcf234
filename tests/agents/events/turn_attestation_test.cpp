/*
 * Checks the record kept of one managed agent turn: its output, token usage, first failure and
 * terminal. Output arrives as deltas that gather in an open segment until the segment is closed,
 * and its total size is limited. Events are applied one at a time and may add usage or set the
 * terminal, whose kind and message also depend on a failure stored earlier and on whether teardown
 * was requested. Once set, the failure and the terminal are not replaced by later ones.
 */
#include "agents/events/turn_attestation.hpp"

#include <gtest/gtest.h>

#include "core/json/parse.hpp"

namespace qz::agents {
namespace {

json::Value event(std::string_view text) { return json::parse(text).value(); }

// Output of exactly the limit is kept; one byte more stores the failure once.
TEST(TurnAttestationTest, OutputLimitIsTwoMebibytesInBytes) {
  // The first segment counts 1,000,001 bytes and the delta supplies the rest of the limit, so the
  // turn stands exactly at the limit with no failure.
  TurnAttestation turn;
  close_output_segment(turn, std::string(1'000'000, 'a'));  // counts 1,000,001 with its line feed
  append_output_delta(turn, std::string(kAttestedOutputLimit - 1'000'001, 'b'));
  EXPECT_EQ(turn.attested_size(), kAttestedOutputLimit);
  EXPECT_FALSE(turn.failure.has_value());
  append_output_delta(turn, "c");
  EXPECT_EQ(turn.failure, "Managed agent output exceeded the 2 MiB native attestation limit");
  // Neither a second failure nor a further oversized delta changes the stored text, and the
  // rejected bytes are not added to the size.
  record_attestation_failure(turn, "later");
  append_output_delta(turn, "d");
  EXPECT_EQ(turn.failure, "Managed agent output exceeded the 2 MiB native attestation limit");
  EXPECT_EQ(turn.attested_size(), kAttestedOutputLimit);

  // Failures keep their first 16,384 characters (not bytes).
  std::string accented;
  // Each of these characters takes two bytes in UTF-8, so the cut at 16,384 characters leaves
  // 32,768 bytes. A cut by bytes would leave half of that.
  for (int i = 0; i < 20'000; ++i) accented += "\xC3\xA9";
  TurnAttestation third;
  record_attestation_failure(third, accented);
  EXPECT_EQ(third.failure->size(), 2u * kFailureTextLimit);
}

TEST(TurnAttestationTest, SegmentsAndTheirFullText) {
  TurnAttestation turn;
  append_output_delta(turn, "stre");
  append_output_delta(turn, "amed");
  // Text given on closing replaces the gathered deltas, so "streamed" is lost in favour of
  // "replaced". With nullopt the deltas themselves become the segment, as "next" does.
  close_output_segment(turn, std::string("replaced"));
  append_output_delta(turn, "next");
  close_output_segment(turn, std::nullopt);
  // Closing with empty text and no gathered deltas adds no segment, so the count stays at two and
  // the output gains no blank line.
  close_output_segment(turn, std::string(""));
  EXPECT_EQ(turn.attested_output(), "replaced\nnext\n");
  EXPECT_EQ(turn.closed_segments.size(), 2u);
}

// A row without a message leaves the text unchecked. A stored failure turns an otherwise completed
// turn into a failed one and is put in front of the terminal's own message. An interrupted stop
// reason or an aborted terminal reason gives a cancelled turn, and an empty stop reason is
// reported as missing.
TEST(TurnAttestationTest, TurnCompleteOutcomes) {
  struct Case {
    std::string text;
    std::optional<std::string> stored_failure;
    bool teardown;
    TurnTerminalKind kind;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"type":"turn_complete","stop_reason":"end_turn","terminal_reason":"completed","usage":{"input_tokens":1,"output_tokens":2}})",
       std::nullopt, false, TurnTerminalKind::kCompleted, std::nullopt},
      {R"({"type":"turn_complete","stop_reason":"end_turn","terminal_reason":"completed","usage":{"input_tokens":1,"output_tokens":2}})",
       "quota", false, TurnTerminalKind::kFailed,
       "quota; Managed agent turn ended without an explicit successful terminal status (stop_reason=end_turn, "
       "terminal_reason=completed)"},
      {R"({"type":"turn_complete","stop_reason":"user_Interrupted","usage":{"input_tokens":1,"output_tokens":2}})",
       std::nullopt, false, TurnTerminalKind::kCancelled,
       "Managed agent turn ended without an explicit successful terminal status (stop_reason=user_Interrupted, "
       "terminal_reason=missing)"},
      {R"({"type":"turn_complete","stop_reason":"max_tokens","terminal_reason":"aborted","usage":{"input_tokens":1,"output_tokens":2}})",
       std::nullopt, false, TurnTerminalKind::kCancelled, std::nullopt},
      {R"({"type":"turn_complete","stop_reason":"max_tokens","usage":{"input_tokens":1,"output_tokens":2}})",
       std::nullopt, false, TurnTerminalKind::kFailed, std::nullopt},
      {R"({"type":"turn_complete","stop_reason":"","usage":{"input_tokens":1,"output_tokens":2}})", std::nullopt, true,
       TurnTerminalKind::kCancelled,
       "Managed agent turn was cancelled by orchestration teardown before its provider terminal was accepted "
       "(stop_reason=missing, terminal_reason=missing)"},
      {R"({"type":"turn_complete","stop_reason":"end_turn","usage":{"input_tokens":1}})", std::nullopt, false,
       TurnTerminalKind::kFailed, "Managed agent reached a native terminal without complete usage; missing output_tokens"},
      {R"({"type":"process_exited","exit_code":1})", std::nullopt, false, TurnTerminalKind::kFailed,
       "Managed agent process exited (1) before successful completion; missing input_tokens, output_tokens"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TurnAttestation turn;
    if (c.stored_failure) record_attestation_failure(turn, *c.stored_failure);
    apply_managed_turn_event(turn, event(c.text), c.teardown);
    ASSERT_TRUE(turn.terminal.has_value());
    EXPECT_EQ(turn.terminal->kind, c.kind);
    if (c.message) {
      EXPECT_EQ(turn.terminal->message, c.message);
    }
    // The terminal is set once.
    apply_managed_turn_event(turn, event(R"({"type":"process_exited"})"), false);
    EXPECT_EQ(turn.terminal->kind, c.kind);
  }
}

TEST(TurnAttestationTest, CostAndFailureEvents) {
  TurnAttestation turn;
  // The two counts are taken separately: the negative input count is ignored while the output
  // count of 4 is kept.
  apply_managed_turn_event(turn, event(R"({"type":"usage_update","usage":{"input_tokens":-1,"output_tokens":4}})"), false);
  EXPECT_FALSE(turn.input_tokens.has_value());
  EXPECT_EQ(turn.output_tokens, 4u);
  // A rate limit event whose status is allowed is not a failure.
  apply_managed_turn_event(turn, event(R"({"type":"rate_limit_warning","rate_limit_status":"allowed"})"), false);
  EXPECT_FALSE(turn.failure.has_value());
  TurnAttestation cost;
  evaluate_turn_complete(cost, event(R"({"cost_usd":-0.5,"stop_reason":"end_turn"})"), false);
  // Finding the text at position 0 makes this a prefix check; what follows the cost complaint is
  // left open.
  EXPECT_EQ(cost.terminal->message->rfind("Managed agent terminal cost is not finite and non-negative; ", 0), 0u);
  TurnAttestation free_turn;
  // A cost of zero is valid and kept, and end_turn completes the turn even without a
  // terminal_reason.
  evaluate_turn_complete(free_turn, event(R"({"cost_usd":0,"stop_reason":"end_turn","usage":{"input_tokens":1,"output_tokens":1}})"), false);
  EXPECT_EQ(free_turn.terminal->cost_usd, 0.0);
  EXPECT_EQ(free_turn.terminal->kind, TurnTerminalKind::kCompleted);
  // session_id wins over sessionId whatever their order in the object. A value that is not a
  // string is passed over, so the second event falls back to sessionId.
  EXPECT_EQ(find_event_session_id(event(R"({"sessionId":"b","session_id":"a"})")), "a");
  EXPECT_EQ(find_event_session_id(event(R"({"session_id":5,"sessionId":"b"})")), "b");
  EXPECT_FALSE(find_event_session_id(event(R"([1])")).has_value());
}

}  // namespace
}  // namespace qz::agents
