// The run's native sub-agent settings: every live member switched off
// whatever is asked, the choice remembered, and a refusal undone newest
// first with nothing stored.

#include "team/run/team_native_agents.hpp"

#include <gtest/gtest.h>

#include "team/live_team_run_fixture.hpp"
#include "team/state/team_run_config.hpp"

namespace qz::team {
namespace {

using TeamNativeAgentsTest = testing::LiveTeamRunTest;

TEST_F(TeamNativeAgentsTest, MembersGoOffAndTheChoiceIsRemembered) {
  for (const char* member : {"lead", "w1", "w2"}) give_agent(member);
  // Reads the row anew on each call, so the checks see what was stored and not what the live run
  // believes.
  auto config = [&] {
    return read_team_run_config(storage::get_team_run(*db_.database(), "tr-1").value()->config_json);
  };
  auto answer = [](const Result<void, std::string>& result) { return result.has_value() ? "null" : result.error(); };

  // The lead was switched on by its own session's command: a refused run
  // switch still leaves it recorded off, never put back on.
  state_.codex_multi_agent_sessions.lock()->insert("lead");
  // As long as this entry stays in prompts_, w2 refuses the switch. Lead, w1 and w2 are asked in
  // that order, then w1 and lead are undone; w2, which never changed, is not asked again.
  prompts_->push_back("refuse-native w2");
  EXPECT_EQ(answer(block_on(set_team_native_multi_agent(app_, *state_.database, state_.live_agents,
                                                        state_.codex_multi_agent_sessions, registry_, "tr-1", false))),
            "Team native multi-agent update failed: Send failed: native refused");
  EXPECT_EQ(*prompts_, (std::vector<std::string>{"refuse-native w2", "native lead", "native w1", "native w2",
                                                 "native w1", "native lead"}));
  // The refused request asked for false, and the stored preference still reads true.
  EXPECT_TRUE(config().native_multi_agent_enabled);
  EXPECT_FALSE(state_.codex_multi_agent_sessions.lock()->contains("lead"));

  // Emptying the list removes the scripted refusal along with the log, so the repeated request
  // goes through.
  prompts_->clear();
  EXPECT_EQ(answer(block_on(set_team_native_multi_agent(app_, *state_.database, state_.live_agents,
                                                        state_.codex_multi_agent_sessions, registry_, "tr-1", false))),
            "null");
  EXPECT_FALSE(config().native_multi_agent_enabled);
  // The inner quotes are escaped because the payload is a JSON string within the event. The lead
  // is recorded as the actor.
  EXPECT_NE(events_->count(
                R"("kind":"native_multi_agent_changed","actorSessionId":"lead","payload":"{\"enabled\":false}")"),
            0u);

  prompts_->clear();
  EXPECT_EQ(
      answer(block_on(set_team_worker_agent_restriction(app_, *state_.database, state_.live_agents,
                                                        state_.codex_multi_agent_sessions, registry_, "tr-1", true))),
      "null");
  EXPECT_EQ(*prompts_, (std::vector<std::string>{"native w1", "native w2"}));  // never the lead
  // Unlike the native switch above, this setting is recorded with no actor.
  EXPECT_NE(events_->count(R"("kind":"worker_agent_restriction_changed","actorSessionId":null)"), 0u);
  // The restriction can be confirmed but not lifted on this run: true was accepted above, false is
  // refused with the reason.
  EXPECT_EQ(
      answer(block_on(set_team_worker_agent_restriction(app_, *state_.database, state_.live_agents,
                                                        state_.codex_multi_agent_sessions, registry_, "tr-1", false))),
      "Team Runtime v2 keeps native agents disabled for workers so \u00d7N remains a global model-turn cap. "
      "Complete the Team before enabling native Multi-Agent.");
  // Here the refusal for a missing run names the run that was asked for.
  EXPECT_EQ(answer(block_on(set_team_native_multi_agent(app_, *state_.database, state_.live_agents,
                                                        state_.codex_multi_agent_sessions, registry_, "tr-9", true))),
            "unknown team run tr-9");
}

}  // namespace
}  // namespace qz::team
