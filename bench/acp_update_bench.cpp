// Translation of a recorded mix of ACP session updates (message chunks, tool
// calls and their updates, a child agent's task call, usage) into encoded
// session events, on one core.
// Target: at least 150,000 updates per second.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agents/acp/acp_update_translation.hpp"
#include "core/json/parse.hpp"

namespace {

using namespace qz;

// Parses the mix once, ahead of the timed loop, so the benchmark measures translation and encoding
// but no parsing.
std::vector<json::Value> recorded_mix() {
  // The order follows one turn: call_7 is announced, progresses and completes, then call_8 does
  // the same, and usage and a last text chunk close it. An update for a call must come after the
  // line that announces it.
  const char* lines[] = {
      R"({"sessionId":"ses_1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Let me look at the failing test first, then the module it covers."}}})",
      R"({"sessionId":"ses_1","update":{"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":"The test names a missing fixture."}}})",
      R"({"sessionId":"ses_1","update":{"sessionUpdate":"tool_call","toolCallId":"call_7","title":"src/app/module.ts","kind":"read","status":"pending","locations":[{"path":"/work/project/src/app/module.ts"}],"rawInput":{"filePath":"/work/project/src/app/module.ts"}}})",
      R"({"sessionId":"ses_1","update":{"sessionUpdate":"tool_call_update","toolCallId":"call_7","status":"in_progress"}})",
      R"({"sessionId":"ses_1","update":{"sessionUpdate":"tool_call_update","toolCallId":"call_7","status":"completed","content":[{"type":"content","content":{"type":"text","text":"export function load() { return 1; }"}}],"rawOutput":{"output":"export function load() { return 1; }"}}})",
      R"({"sessionId":"ses_1","_meta":{"promptId":"prompt_3"},"update":{"sessionUpdate":"tool_call","toolCallId":"call_8","title":"Survey the test fixtures","kind":"other","status":"pending","rawInput":{"subagent_type":"explore","description":"Survey the test fixtures","prompt":"List every fixture the tests load."}}})",
      R"({"sessionId":"ses_1","update":{"sessionUpdate":"tool_call_update","toolCallId":"call_8","status":"in_progress","title":"Reading tests/fixtures"}})",
      R"({"sessionId":"ses_1","update":{"sessionUpdate":"tool_call_update","toolCallId":"call_8","status":"completed","rawOutput":{"output":"3 fixtures, one missing.","metadata":{"model":{"providerID":"xai","modelID":"grok-code-fast"}}}}})",
      R"({"sessionId":"ses_1","_meta":{"totalTokens":18231},"update":{"sessionUpdate":"usage_update","used":18231,"size":200000,"cost":{"amount":0.0123,"currency":"USD"}}})",
      R"({"sessionId":"ses_1","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":" Found it."}}})",
  };
  std::vector<json::Value> mix;
  // The parse result is dereferenced unchecked, so each line above must be valid JSON.
  for (const char* line : lines) mix.push_back(*json::parse(line));
  return mix;
}

void BM_MapSessionUpdate(benchmark::State& bench) {
  const auto mix = recorded_mix();
  // One session state serves all iterations, so call_7 and call_8 are announced again under the
  // same ids in each pass.
  auto state = agents::acp::make_acp_session_state();
  std::size_t bytes = 0;
  for (auto _ : bench) {
    for (const auto& params : mix) {
      const auto outcome = agents::acp::map_session_update(state, agents::AgentId::kOpenCode, "sess-1", params, false);
      // Encoding each event to JSON is part of the measured work. Summing the sizes gives the
      // encoded text a use, and the sum is kept alive after the loop so that the compiler cannot
      // drop it.
      for (const auto& event : outcome.events) bytes += agents::frontend_event_json(event).size();
    }
    // The turn's text grows with every chunk: start a new turn now and then.
    auto turn = state->lock()->turn;
    // This guard lives until the end of the loop body, so the turn is unlocked again before the
    // next pass translates its first update.
    auto t = turn->lock();
    t->message_text.clear();
    t->thought_text.clear();
    // Each pass carries the same totalTokens of 18231; the reset keeps a pass from starting with
    // the total of the one before. The three resets are timed too, once per ten updates.
    t->last_total_tokens.reset();
  }
  benchmark::DoNotOptimize(bytes);
  // One iteration translates the whole mix of ten updates, so the target of 150,000 updates per
  // second means 15,000 iterations per second.
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * mix.size()));
}
BENCHMARK(BM_MapSessionUpdate);

}  // namespace

BENCHMARK_MAIN();
