// A recorded app-server turn (reasoning, a command with streamed output, a
// two-file edit, a spawned child agent, streamed text, usage, rate limits)
// translated line by line must give exactly the recorded interface events.

#include <gtest/gtest.h>

#include "agents/codex/translation/translation_harness.hpp"

namespace qz::agents::codex::testing {
namespace {

TEST(CodexRecordedTurnTest, TranslatesTheWholeTurnInOrder) {
  TranslationHarness harness;
  std::vector<std::string> events;
  for (const std::string& line : codex_fixture_lines("tool_turn.jsonl")) {
    for (std::string& event : harness.translate_line(line)) events.push_back(std::move(event));
  }
  const std::vector<std::string> expected = codex_fixture_lines("tool_turn.events");
  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i], expected[i]) << "event " << i;
  // Every completed item left the in-flight table; the child thread's item
  // never entered it.
  EXPECT_TRUE(harness.state.in_flight_items().lock()->empty());
}

}  // namespace
}  // namespace qz::agents::codex::testing
