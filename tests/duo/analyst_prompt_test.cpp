// The analyst's prompt: the system prompt's sections, the user message of an
// empty run, the timeline bounded to the newest 80 events while the counts
// cover them all, and the agent labels.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/parse.hpp"
#include "duo/analyst/analyst_prompt.hpp"

namespace qz::duo {
namespace {

using ::testing::HasSubstr;

// The rows share one id and the default timestamp, so nothing but their place in the vector tells
// the timeline which is newer.
duo::DuoEventRow event(std::string kind, std::string actor, std::string payload) {
  duo::DuoEventRow row;
  row.id = "e";
  row.run_id = "r";
  row.kind = std::move(kind);
  row.actor = std::move(actor);
  row.payload_json = std::move(payload);
  return row;
}

duo::DuoRunRow run_with(std::string config_json) {
  duo::DuoRunRow run;
  run.id = "r";
  run.config_json = std::move(config_json);
  return run;
}

TEST(DuoAnalystPrompt, AnEmptyRunStillCarriesEveryHeading) {
  // A config that is not JSON does not fail the prompt; the task, both agent labels and the
  // tie-break policy each take their default.
  const auto run = run_with("not json");
  const auto prompt = build_duo_analyst_prompt(run, {});
  // The whole message is compared, so a change of wording, spacing or key order in the aggregates
  // shows up here. An empty timeline leaves its heading in place with nothing beneath it.
  EXPECT_EQ(prompt.user_message,
            "Analyze this Duo-Coding run and return the JSON report.\n\nTASK THE PAIR IS WORKING ON:\n"
            "(task unavailable)\n\nPRIMARY agent: unknown\nMENTOR agent: unknown\nTie-break policy: pause\n\n"
            "DETERMINISTIC AGGREGATES (already correct — do not recompute, reason about them):\n"
            R"({"turns":0,"agreements":0,"disagreements":0,"concerns":0,"repairs":0,"dialogueExchanges":0,)"
            R"("driftIncidents":0,"escalations":0})"
            "\n\nEVENT TIMELINE (chronological):\n\n\nProduce the structured JSON report now.");
  const std::string_view system = prompt.system_prompt;
  // Each search begins where the last heading was found, so the headings must be present and also
  // in this order. The leading line break in the later ones ties them to the start of a line.
  std::size_t at = 0;
  for (const char* heading :
       {"# Role\n", "\n# The collaboration you are analyzing\n", "\n# Event vocabulary (what the log entries mean)\n",
        "\n# How to think\n", "\n# Output format — STRICT\n"}) {
    const auto found = system.find(heading, at);
    ASSERT_NE(found, std::string_view::npos) << heading;
    at = found;
  }
  EXPECT_TRUE(system.ends_with("Output the JSON object only."));
}

TEST(DuoAnalystPrompt, TheTimelineShowsTheNewestEightyWhileCountsCoverAll) {
  std::vector<duo::DuoEventRow> events;
  // Even numbers are turns and odd ones verdicts, fifty of each, and the actor carries the number
  // so that a line can be traced to its event.
  for (int i = 1; i <= 100; ++i) {
    events.push_back(event(i % 2 == 0 ? "turn" : "verdict", "p" + std::to_string(i),
                           i == 100 ? R"({"summary":"two\nlines"})" : "{}"));
  }
  // An array payload and a summary that is not a string both leave the line at kind and actor.
  events.push_back(event("Turn", "x", "[]"));
  events.push_back(event("turns", "y", R"({"summary":3})"));
  const std::string timeline = render_duo_timeline(events);
  // 102 events: the first 22 fall out.
  EXPECT_TRUE(timeline.starts_with("verdict/p23\nturn/p24\n")) << timeline.substr(0, 40);
  // A line break inside a summary is kept as it is, so one event can span two lines. The last
  // event has no line break after it.
  EXPECT_TRUE(timeline.ends_with("turn/p100: two\nlines\nTurn/x\nturns/y"));
  const auto counts = count_duo_event_kinds(events);
  // The shown window holds only the 39 turns from p24 to p100, so 50 proves that the count covers
  // all events. The kinds "Turn" and "turns" are not counted.
  EXPECT_EQ(counts.as_object()->find("turns")->as_u64(), 50U);
  const auto run = run_with(R"({"task":"Ship it","tieBreakPolicy":"mentor-wins",)"
                            R"("primary":{"agentId":"codex","model":"gpt-5"},"duo":{"model":"m"}})");
  // The mentor's settings sit under the key "duo". They name a model but no agent, which gives
  // "unknown/m".
  const auto message = build_duo_analyst_prompt(run, events).user_message;
  EXPECT_THAT(message, HasSubstr("ON:\nShip it\n\nPRIMARY agent: codex/gpt-5\nMENTOR agent: unknown/m\n"
                                 "Tie-break policy: mentor-wins\n"));
}

// The agent id is used whenever it is a string, even an empty one; "unknown" stands in for an id
// of another type, an agent that is not an object, or a config that is not an object.
TEST(DuoAnalystPrompt, AgentLabelsJoinTheModelOnlyWhenItIsANonEmptyString) {
  const struct {
    const char* config;
    const char* label;
  } cases[] = {
      {R"({"primary":{"agentId":"codex","model":""}})", "codex"},
      {R"({"primary":{"agentId":"claude_code","model":"opus"}})", "claude_code/opus"},
      {R"({"primary":{"agentId":"","model":7}})", ""},
      {R"({"primary":{"agentId":3}})", "unknown"},
      {R"({"primary":"codex"})", "unknown"},
      {"[]", "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(duo_agent_label(parse_duo_config(c.config), "primary"), c.label) << c.config;
}

}  // namespace
}  // namespace qz::duo
