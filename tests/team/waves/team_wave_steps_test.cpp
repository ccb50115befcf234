// A wave's admission and verification as the live run records them: only for
// the current wave, the verification request within the injection budget
// with every task's summary and the lead's waiting notes, and a request that
// could not reach the lead.

#include "team/waves/team_wave_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "team/team_test_runs.hpp"

namespace qz::team {
namespace {

// Calls the steps that admit a wave, request its verification and record a failed delivery,
// directly on a run held in memory, with base and fingerprint passed in as plain strings. Each
// test starts from a run whose wave 0 is ready, changes what it needs, and compares the returned
// batch with the state left behind. A request has to succeed before there is a pending
// verification for the delivery failure to drop. A step whose conditions do not hold returns no
// changes.
TeamTask task(std::string label, std::uint64_t wave, TeamTaskStatus status, std::optional<std::string> summary) {
  TeamTask out;
  out.label = std::move(label);
  out.wave_index = wave;
  out.status = status;
  out.summary = std::move(summary);
  return out;
}

// Wave 0 ready for verification (T1 reported, T2 done without a summary),
// wave 1 waiting; the assignment step has asked for wave 0's verification.
TeamRunState ready_run() {
  TeamRunState run = testing::run_with_idle_lead();
  run.coordinator.tasks = {task("T1", 0, TeamTaskStatus::kAwaitingVerification, "parser done"),
                           task("T2", 0, TeamTaskStatus::kDone, std::nullopt),
                           task("T3", 1, TeamTaskStatus::kTodo, std::nullopt)};
  run.admitted_wave = 0;
  // Marks that verification of wave 0 was asked for; with this cleared, request_verification does
  // nothing.
  run.verification_wave = 0;
  return run;
}

TEST(TeamWaveStepsTest, TheVerificationRequestCarriesTheWaveAndTheLeadsNotes) {
  TeamRunState run = ready_run();
  run.coordinator.pending_notes = {"a"};
  run.coordinator.digest_lines = {"b"};
  const TeamChangeBatch batch = request_verification(run, 0, "base0", "sha256:f", 5);
  ASSERT_EQ(batch.messages.size(), 1U);
  const std::string& text = batch.messages[0].text;
  // Notes come before digest lines, joined by a space, so "a" and "b" read "a b". A task without a
  // summary is still listed, with a fixed phrase in its place.
  EXPECT_NE(text.find("\nWorker summaries:\n- T1: parser done\n- T2: no worker summary\n- Coordination context: a b\n"),
            std::string::npos)
      << text;
  // Both lists went out inside the request and are emptied, so the lead is not told the same thing
  // twice. The request itself counts as one delivery against the hourly cap.
  EXPECT_TRUE(run.coordinator.pending_notes.empty());
  EXPECT_TRUE(run.coordinator.digest_lines.empty());
  EXPECT_EQ(run.coordinator.delivery_times.size(), 1U);
  ASSERT_TRUE(run.coordinator.pending_verification.has_value());
  EXPECT_EQ(run.runtime.phase, TeamRunPhase::kVerifying);

  // Without waiting notes there is no context entry.
  TeamRunState plain = ready_run();
  const TeamChangeBatch quiet = request_verification(plain, 0, "base0", "sha256:f", 5);
  ASSERT_EQ(quiet.messages.size(), 1U);
  EXPECT_EQ(quiet.messages[0].text.find("Coordination context"), std::string::npos);
}

TEST(TeamWaveStepsTest, ASpentBudgetPausesInsteadOfAsking) {
  TeamRunState run = ready_run();
  run.coordinator.cap_per_hour = 2;
  run.coordinator.delivery_times = {0, 1};
  run.coordinator.pending_notes = {"a"};
  // An hour is 3'600'000 ms, so the deliveries at 0 and 1 are exactly one hour and just under one
  // hour old. Both must still count to fill the cap of 2.
  const TeamChangeBatch batch = request_verification(run, 0, "base0", "sha256:f", 3'600'000);
  EXPECT_TRUE(batch.messages.empty());
  ASSERT_EQ(batch.changes.size(), 1U);
  EXPECT_EQ(std::get<TeamEventChange>(batch.changes[0]),
            (TeamEventChange{"verification_budget_blocked", std::nullopt, R"({"wave":0})"}));
  EXPECT_TRUE(run.coordinator.breaker_tripped);
  EXPECT_TRUE(run.coordinator.paused);
  EXPECT_FALSE(run.coordinator.pending_verification.has_value());
  // The note was never delivered, so it stays queued, unlike after a request that went out.
  EXPECT_EQ(run.coordinator.pending_notes, (std::vector<std::string>{"a"}));
}

TEST(TeamWaveStepsTest, StepsForAnotherWaveOrAStoppingRunDoNothing) {
  struct Case {
    const char* name;
    void (*set_up)(TeamRunState&);
  };
  // The set-up lambdas capture nothing, which lets them convert to the plain function pointer in
  // Case. Each breaks one condition of an otherwise ready run.
  const Case cases[] = {
      {"a stop was requested", [](TeamRunState& run) { run.runtime.cancellation = TeamCancellationState::kRequested; }},
      {"the wave is not ready", [](TeamRunState& run) { run.coordinator.tasks[1].status = TeamTaskStatus::kInProgress; }},
      {"verification was not asked for", [](TeamRunState& run) { run.verification_wave.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TeamRunState run = ready_run();
    c.set_up(run);
    EXPECT_TRUE(request_verification(run, 0, "base0", "sha256:f", 5).changes.empty());
    EXPECT_FALSE(run.coordinator.pending_verification.has_value());
  }
  // Wave 0 is still current, so a block or an admission reported for wave 1 must neither pause the
  // run nor move admitted_wave forward.
  TeamRunState run = ready_run();
  EXPECT_TRUE(record_wave_blocked(run, 1, "dirty").changes.empty());
  EXPECT_FALSE(run.coordinator.paused);
  EXPECT_TRUE(record_wave_admitted(run, 1, 5).changes.empty());
  EXPECT_EQ(run.admitted_wave, 0U);
}

// The lead crashed after the wave was found ready: the request still goes
// out, and its failed delivery is what pauses the run.
TEST(TeamWaveStepsTest, ARequestThatCouldNotReachTheLeadIsDroppedAndPauses) {
  TeamRunState run = ready_run();
  find_team_member(run.coordinator, "lead")->status = TeamMemberStatus::kCrashed;
  const TeamChangeBatch requested = request_verification(run, 0, "base0", "sha256:f", 5);
  ASSERT_EQ(requested.messages.size(), 1U);
  EXPECT_EQ(requested.messages[0].session_id, "lead");
  EXPECT_TRUE(requested.contains(TeamEventChange{"verification_requested", "lead",
                                                 R"({"wave":0,"fingerprint":"sha256:f"})"}));
  // A failure reported for wave 1 is ignored and leaves the request for wave 0 pending, as the
  // next call shows by still recording its own failure.
  EXPECT_TRUE(record_verification_delivery_failure(run, 1, "gone").changes.empty());
  const TeamChangeBatch failed = record_verification_delivery_failure(run, 0, "agent gone");
  ASSERT_EQ(failed.changes.size(), 1U);
  EXPECT_EQ(std::get<TeamEventChange>(failed.changes[0]),
            (TeamEventChange{"verification_delivery_failed", "lead", R"({"wave":0,"reason":"agent gone"})"}));
  // Both traces of the request go, the pending verification and the wave it was asked for, and the
  // run ends up paused in the failed phase.
  EXPECT_FALSE(run.coordinator.pending_verification.has_value());
  EXPECT_FALSE(run.verification_wave.has_value());
  EXPECT_TRUE(run.coordinator.paused);
  EXPECT_EQ(run.runtime.phase, TeamRunPhase::kFailed);
}

}  // namespace
}  // namespace qz::team
