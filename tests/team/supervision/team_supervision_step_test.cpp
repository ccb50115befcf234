// The supervision step on a run that left the registry while its wave was
// asked for: the rest of the step is dropped; and a wave that a stored
// verdict opens waits for the next step.

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "support/git_repo.hpp"
#include "team/live_team_run_fixture.hpp"
#include "team/run/team_run_controls.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_verification.hpp"
#include "team/supervision/team_supervision.hpp"
#include "team/supervision/team_wave_verification.hpp"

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

// Wave 1 of a clean checkout whose state already passed: the stored verdict
// finishes it in the step that verifies it, and the next wave is admitted by
// the step after, not by the same one.
class TeamStoredVerdictStepTest : public testing::LiveTeamRunTest {
 protected:
  void SetUp() override {
    repo_.commit_file("README.md", "base\n");
    start_run(repo_.path().string());
    for (const char* member : {"lead", "w1", "w2"}) give_agent(member);
  }
  qz::testing::GitRepo repo_;
};

TEST_F(TeamStoredVerdictStepTest, AWaveTheVerdictOpensIsLeftForTheNextStep) {
  const std::string head = repo_.git_output("rev-parse HEAD").substr(0, 40);
  TeamRunConfig config;
  config.checkpoint_sha = head;
  ASSERT_TRUE(storage::set_team_run_config(*db_.database(), "tr-1", json::encode_text(config)).has_value());
  with_run([](TeamRunState& run) {
    TeamTask first;
    first.label = "T1";
    first.wave_index = 0;
    first.status = TeamTaskStatus::kAwaitingVerification;
    TeamTask second;
    second.label = "T2";
    second.wave_index = 1;
    second.depends_on = {"T1"};
    run.coordinator.tasks = {first, second};
    run.admitted_wave = 0;
    run.verification_wave = 0;
  });
  const std::string fingerprint = team_wave_fingerprint(repo_.path().string(), {head, "", {}});
  auto claimed = team::claim_team_verification_job(*db_.database(), fingerprint, "team-wave-verifier-v2", head,
                                                   "tr-0", 0, "lead", 1);
  ASSERT_TRUE(claimed.has_value());
  ASSERT_TRUE(team::complete_team_verification_job(
                  *db_.database(), fingerprint, "tr-0", 0, "pass",
                  R"({"wave":0,"fingerprint":")" + fingerprint +
                      R"(","status":"pass","summary":"fine","failedTasks":[],)"
                      R"("checks":[{"name":"test","passed":true,"evidence":"ctest: 1/1 passed"}]})",
                  2)
                  .has_value());

  TeamChangeBatch batch;
  batch.verify_wave = 0;
  batch.changed = true;
  block_on(advance_team_run(app_, tables_, registry_, "tr-1", std::move(batch)));
  with_run([](TeamRunState& run) {
    EXPECT_EQ(find_team_task(run.coordinator, "T1")->status, TeamTaskStatus::kDone);
    EXPECT_EQ(run.admitted_wave, std::optional<std::uint64_t>(0));
  });
  ASSERT_TRUE(block_on(tick_team_run(app_, tables_, registry_, "tr-1")).has_value());
  with_run([](TeamRunState& run) { EXPECT_EQ(run.admitted_wave, std::optional<std::uint64_t>(1)); });
}

}  // namespace
}  // namespace qz::team
