// The supervision step on a run that left the registry while its wave was
// asked for: the rest of the step is dropped.

#include <gtest/gtest.h>

#include <string>

#include "storage/records/team_members.hpp"
#include "team/live_team_run_fixture.hpp"
#include "team/supervision/team_supervision.hpp"

namespace qz::team {
namespace {

using TeamSupervisionStepTest = testing::LiveTeamRunTest;

TEST_F(TeamSupervisionStepTest, ARunGoneBeforeItsWaveIsRecordedTakesNothingMore) {
  block_on([](TeamRegistry& registry) -> boost::asio::awaitable<void> {
    (co_await registry.runs.lock())->erase("tr-1");
  }(registry_));
  const std::size_t before = stored_events();
  for (const bool verify : {false, true}) {
    TeamChangeBatch batch;
    (verify ? batch.verify_wave : batch.admit_wave) = 0;
    batch.add_event("watchdog_interrupt", std::nullopt, "{}");
    batch.changed = true;
    block_on(advance_team_run(app_, tables_, registry_, "tr-1", std::move(batch)));
  }
  EXPECT_EQ(stored_events(), before);
  EXPECT_TRUE(events_->payloads_of("team:event").empty());
  EXPECT_TRUE(events_->payloads_of("team:state").empty());
}

}  // namespace
}  // namespace qz::team
