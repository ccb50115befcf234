// The idle proof a checkpoint or a verification asks of every live member:
// all answers are in before any is judged, so a member that could not be
// inspected is named ahead of one that is only busy.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agents/session_tables/live_agents.hpp"
#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "team/admission/team_supervision_locks.hpp"
#include "team/stand_in_member.hpp"

namespace qz::team {
namespace {

using namespace std::chrono_literals;
using qz::team::testing::Probe;
using qz::team::testing::StandInMember;

// The last three cases put a busy Ada ahead of a Bo who cannot be inspected. Judging members one
// by one in list order would stop at Ada and report her turn, so the expected text naming Bo fails
// if answers are judged as they arrive.
TEST(TeamMembersIdleTest, AnUninspectableMemberIsNamedBeforeABusyOne) {
  struct Case {
    Probe first;
    Probe second;
    std::string outcome;
  };
  const Case cases[] = {
      {Probe::kIdle, Probe::kIdle, "idle"},
      {Probe::kIdle, Probe::kBusy, "Bo still has an active turn"},
      {Probe::kBusy, Probe::kFails, "Could not inspect Bo: Send failed: pipe closed"},
      {Probe::kBusy, Probe::kHangs, "Could not inspect Bo: timed out"},
      {Probe::kBusy, Probe::kNone, "Bo cannot prove its turn is idle"},
  };
  auto runtime = rt::Runtime::start(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    agents::LiveAgents live_agents;
    std::vector<TeamMember> members;
    // The id is the key in live_agents and the name is what the messages show, which is why a
    // failure of "w2" reads as "Bo".
    for (auto [id, name, probe] : {std::tuple{"w1", "Ada", c.first}, std::tuple{"w2", "Bo", c.second}}) {
      TeamMember member;
      member.session_id = id;
      member.name = name;
      // Each member is recorded as idle, even one whose probe is busy, so the outcome has to come
      // from asking the live agent and not from this status.
      member.status = TeamMemberStatus::kIdle;
      members.push_back(member);
      qz::testing::block_on(runtime->executor(),
                            [](agents::LiveAgents& agents, std::string id, Probe probe) -> boost::asio::awaitable<void> {
                              (*co_await agents.lock())[id] = std::make_unique<StandInMember>(id, probe);
                            }(live_agents, id, probe));
    }
    // The 200ms limit is what ends the kHangs case, which would otherwise leave this call waiting
    // for Bo's answer.
    auto idle = qz::testing::block_on(runtime->executor(), check_team_members_idle(live_agents, members, 200ms));
    EXPECT_EQ(idle.has_value() ? std::string("idle") : idle.error(), c.outcome);
    qz::testing::block_on(runtime->executor(), [](agents::LiveAgents& agents) -> boost::asio::awaitable<void> {
      (co_await agents.lock())->clear();
    }(live_agents));
  }
  runtime->shutdown();
}

}  // namespace
}  // namespace qz::team
