/*
 * Checks how the end of an agent's turn becomes frontend events, and how quota errors, child
 * statuses and usage objects are read on the way. The turn test runs several turns on one shared
 * session state: begin_acp_turn opens a turn, the test writes cost, thoughts or token usage into
 * the shared turn object, and close_turn finishes it and returns the events as JSON text. The
 * order of the turns matters, because the running cost left by one turn is the base for the next.
 */
#include "agents/acp/acp_turn_outcome.hpp"

#include <gmock/gmock.h>

#include "core/json/parse.hpp"

namespace qz::agents::acp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Finishing uses up the open turn held behind `state`: a second call without begin_acp_turn in
// between returns an empty list.
std::vector<std::string> close_turn(const AcpSharedState& state, const AcpTurnResult& result) {
  std::vector<std::string> texts;
  for (const auto& event : finish_acp_turn(state, AgentId::kGrok, "s1", result)) {
    texts.push_back(agents::frontend_event_json(event));
  }
  return texts;
}

// `usage` has to be valid JSON text, since the parse result is dereferenced directly. Left out,
// the result carries no usage at all.
AcpTurnResult answered(std::string stop, std::optional<std::string> usage = std::nullopt) {
  AcpTurnResult result;
  result.stop_reason = std::move(stop);
  if (usage) result.usage = *json::parse(*usage);
  return result;
}

TEST(AcpTurnOutcomeTest, ClassifiesQuotaAndCreditTexts) {
  // Letter case is ignored, but the wording has to fit: "spending limit" alone is no quota error,
  // while "spending limit reached" is one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"session/prompt failed: rpc error -1: Insufficient_Quota", "usage_limit"},
      {"you are Out Of Credits", "credits_depleted"},
      {"spending limit for this org", std::nullopt},
      {"spending limit reached", "spend_limit"},
      {"usage quota exceeded", "usage_limit"},
      {"quota exceeded for today", "usage_limit"},
      {"exceeded the quotas of the project", std::nullopt},
      {"exceeded your quota", "usage_limit"},
      {"plain failure", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(classify_rpc_quota_error(text), expected) << text;
  EXPECT_EQ(normalize_child_status("completed"), "done");
  EXPECT_EQ(normalize_child_status("canceled"), "interrupted");
  // Status words are compared with their case, and a word that is not known, even an empty one,
  // counts as an error.
  EXPECT_EQ(normalize_child_status("Done"), "error");
  EXPECT_EQ(normalize_child_status(""), "error");
}

TEST(AcpTurnOutcomeTest, ReadsUsageOnlyFromNonNegativeIntegers) {
  const auto usage = *json::parse(
      R"({"inputTokens":10,"outputTokens":-1,"cacheCreationTokens":2.0,"cachedReadTokens":"3","reasoningTokens":42})");
  const auto info = read_acp_usage(usage, 1000);
  EXPECT_EQ(info.input_tokens, 10u);
  EXPECT_EQ(info.output_tokens, std::nullopt);
  EXPECT_EQ(info.cache_creation_input_tokens, std::nullopt);
  EXPECT_EQ(info.cache_read_input_tokens, std::nullopt);
  EXPECT_EQ(info.reasoning_output_tokens, 42u);
  EXPECT_EQ(info.model_context_window, 1000u);
  // 10,000,000,000 ticks make one dollar, so 25,000,000,000 read as 2.5.
  EXPECT_EQ(read_acp_cost_ticks(*json::parse(R"({"costUsdTicks":25000000000})")), 2.5);
  EXPECT_EQ(read_acp_cost_ticks(*json::parse(R"({"costUsdTicks":-5})")), std::nullopt);
}

TEST(AcpTurnOutcomeTest, ClosesEachTurnOnceWithItsEvents) {
  auto state = make_acp_session_state();
  state->lock()->known_context_window = 200000;
  const AcpSharedTurn turn = state->lock()->turn;

  // Thoughts only, cost grew by 0.5, the agent's numTurns is out of range.
  turn->lock()->cumulative_cost_usd = 1.25;
  // The 1.25 is set before this call so that it becomes the base of the turn: 1.75 - 1.25 gives
  // the 0.5 expected below.
  begin_acp_turn(state);
  turn->lock()->thought_text = "hmm";
  turn->lock()->cumulative_cost_usd = 1.75;
  // 4294967296 is 2^32, one more than 32 bits hold, and 1500.0 is not written as an integer, so
  // both are left out of the event.
  auto events = close_turn(state, answered("end_turn", R"({"numTurns":4294967296,"apiDurationMs":1500.0})"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_THAT(events[0], HasSubstr(R"("type":"thinking_complete")"));
  EXPECT_THAT(events[1], HasSubstr(R"("cost_usd":0.5)"));
  EXPECT_THAT(events[1], HasSubstr(R"("context_window":200000)"));
  EXPECT_THAT(events[1], Not(HasSubstr(R"("num_turns":4294967296)")));
  EXPECT_THAT(events[1], Not(HasSubstr(R"("duration_api_ms":1500)")));
  EXPECT_THAT(close_turn(state, answered("end_turn")), ElementsAre());  // once per turn

  // A falling cumulative cost is no negative cost; "Cancelled" is an early stop.
  begin_acp_turn(state);
  // This is below the 1.75 of the turn before, so the difference of -0.75 is reported as 0.
  turn->lock()->cumulative_cost_usd = 1.0;
  // The size in the snapshot, 5000, goes before the session's known window of 200000.
  turn->lock()->turn_usage_snapshot = AcpUsageSnapshot{10, 5000, std::nullopt};
  events = close_turn(state, answered("Cancelled"));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_THAT(events[0], HasSubstr("Grok Build ended the turn early (reason: Cancelled)."));
  EXPECT_THAT(events[1], HasSubstr(R"("cost_usd":0)"));
  EXPECT_THAT(events[1], HasSubstr(R"("context_window":5000)"));
  EXPECT_THAT(events[1], Not(HasSubstr("aborted_by_user")));

  begin_acp_turn(state);
  // Only the lower-case word means a stop by the user, which closes the turn without an error
  // event.
  events = close_turn(state, answered("cancelled"));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_THAT(events[0], HasSubstr(R"("terminal_reason":"aborted_by_user")"));

  // No running cost: the answer's ticks are the cost; a failure names its error.
  auto fresh = make_acp_session_state();
  begin_acp_turn(fresh);
  events = close_turn(fresh, answered("end_turn", R"({"costUsdTicks":25000000000})"));
  EXPECT_THAT(events.back(), HasSubstr(R"("cost_usd":2.5)"));
  begin_acp_turn(fresh);
  AcpTurnResult failed;
  // The word "cancelled" inside a failure text does not make it a user's stop.
  failed.failure = "session/prompt failed: request was cancelled";
  events = close_turn(fresh, failed);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_THAT(events[0], HasSubstr(R"("error":"session/prompt failed: request was cancelled")"));
  EXPECT_THAT(events[1], HasSubstr(R"("stop_reason":"error")"));
}

}  // namespace
}  // namespace qz::agents::acp
