// A whole run scripted over the real registry: the lead's plan, assignments,
// worker reports, the verdict and the next wave, and the failure roads.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <utility>
#include <vector>

#include "team/economics/team_capacity.hpp"
#include "team/state/team_registry.hpp"
#include "team/supervision/team_reply_intake.hpp"
#include "team/supervision/team_verdict.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace qz::team {
namespace {

// Plays a Team run by feeding members' reply texts into the run state and checking the change
// batch and the state each step leaves behind. A reply goes through the intake, which records
// plans, reports and verdicts; the assignment step then hands out the tasks of the admitted wave.
// The run carries over between calls, so the order of replies matters: plan, admission,
// assignment, reports, verdict. Admission and the pending verification are set by hand, in place
// of the steps that normally produce them. One test keeps its run in the locked registry, the
// others use a local one.
TeamMember member(std::string session, TeamRole role, std::uint32_t slot) {
  TeamMember m;
  m.session_id = session;
  m.name = role == TeamRole::kLead ? "Lead" : "Worker " + session;
  m.slot = slot;
  m.role = role;
  m.status = TeamMemberStatus::kIdle;
  return m;
}

// Seats the lead first and the workers after it, so members[1] is w1 when a test indexes the list.
// The lead's session id is set in both the runtime and the coordinator half of the state.
TeamRunState new_run() {
  TeamRunState run;
  run.runtime.lead_session_id = "lead";
  run.coordinator.run_id = "run-1";
  run.coordinator.lead_session_id = "lead";
  run.coordinator.members = {member("lead", TeamRole::kLead, 0), member("w1", TeamRole::kWorker, 1),
                             member("w2", TeamRole::kWorker, 2)};
  return run;
}

// Joins the JSON by hand without escaping, so task, status and summary must hold no quotes or
// backslashes. The generation is written as a bare number.
std::string report(std::string_view task, std::uint64_t generation, std::string_view status,
                   std::string_view summary = "ok") {
  return "Work done.\n```team-report\n{\"taskId\":\"" + std::string(task) +
         "\",\"assignmentGeneration\":" + std::to_string(generation) + ",\"status\":\"" + std::string(status) +
         "\",\"summary\":\"" + std::string(summary) + "\"}\n```";
}

// Acts out a finished turn: the text is stored under the session before the intake runs, because
// the intake is given only the session id and has to find the text in the run.
TeamChangeBatch reply(TeamRunState& run, const std::string& session, std::string text, std::int64_t now = 1'000) {
  run.coordinator.member_texts[session] = std::move(text);
  run.runtime.active_root_turns.insert(session);
  // The member proved idle: its slot is given back first, as the settlement does.
  release_member_turn_slots(run.runtime, session);
  return take_member_reply(run, session, now);
}

// Keeps batch order and skips changes that are not events, so comparing with a one-element list
// also proves that no other event was recorded. Read the views while the batch is alive.
std::vector<std::string_view> event_kinds(const TeamChangeBatch& batch) {
  std::vector<std::string_view> kinds;
  for (const TeamStoreChange& change : batch.changes) {
    if (const auto* event = std::get_if<TeamEventChange>(&change)) kinds.push_back(event->kind);
  }
  return kinds;
}

// Gives the first event of that kind, or null when there is none, which tests also use to prove
// absence. The pointer leads into the batch and must not outlive it.
const TeamEventChange* event_of(const TeamChangeBatch& batch, std::string_view kind) {
  for (const TeamStoreChange& change : batch.changes) {
    if (const auto* event = std::get_if<TeamEventChange>(&change); event != nullptr && event->kind == kind) {
      return event;
    }
  }
  return nullptr;
}

// T1 and T2 depend on nothing and form wave 0; T3 waits for T1 and lands in wave 1. That gives the
// 3 tasks and 2 waves of the plan_parsed payload.
constexpr std::string_view kPlan = R"(Here is the plan.
```team-plan
{"tasks":[{"id":"T1","title":"Api","files":["src/api"]},{"id":"T2","title":"Web","files":["src/web"]},
          {"id":"T3","title":"Docs","dependsOn":["T1"]}]}
```)";

// Runs under the registry lock, as every coordination step does.
void script_plan_to_next_wave(TeamRunState& run) {
  TeamChangeBatch planned = reply(run, "lead", std::string(kPlan));
  EXPECT_EQ(event_kinds(planned), (std::vector<std::string_view>{"plan_parsed"}));
  EXPECT_EQ(event_of(planned, "plan_parsed")->payload, R"({"tasks":3,"waves":2})");
  EXPECT_EQ(planned.admit_wave, 0U);  // the supervision step admits the wave first
  EXPECT_TRUE(planned.messages.empty());

  // Takes the place of the admission step. Only wave 0 is open now, so the two messages below are
  // T1 and T2, one for each idle worker, and T3 stays back.
  run.admitted_wave = 0;
  TeamChangeBatch assigned;
  assign_team_task(run, assigned, 2'000);
  ASSERT_EQ(assigned.messages.size(), 2U);
  EXPECT_EQ(assigned.messages[0].session_id, "w1");
  EXPECT_EQ(assigned.messages[0].kind, "assignment");
  EXPECT_TRUE(assigned.messages[0].text.starts_with(
      "[team #1 from:quillarbor re:assignment]\nAssignment T1 (generation 1): Api\n"));
  EXPECT_EQ(assigned.messages[1].session_id, "w2");
  EXPECT_EQ(run.runtime.phase, TeamRunPhase::kExecuting);
  EXPECT_EQ(event_of(assigned, "task_assigned")->payload, R"({"task":"T1"})");
  EXPECT_TRUE(assigned.contains(ReplaceTaskClaims{"T1", "w1", {"src/api"}, 1}));
  EXPECT_TRUE(assigned.contains(SetMemberStatus{"w1", "working", false}));

  // The lower-case "t1" still finds T1, and the event carries the plan's own label. A worker's
  // "done" only brings the task to awaiting verification; it takes the lead's verdict to make it
  // done.
  TeamChangeBatch first_done = reply(run, "w1", report("t1", 1, "done"));
  EXPECT_EQ(event_of(first_done, "report_received")->payload, R"({"task":"T1","status":"awaitingverification"})");
  EXPECT_TRUE(first_done.contains(ReleaseTaskClaims{"T1"}));
  EXPECT_FALSE(first_done.verify_wave.has_value());  // T2 still runs
  EXPECT_EQ(run.coordinator.tasks[0].status, TeamTaskStatus::kAwaitingVerification);

  TeamChangeBatch second_done = reply(run, "w2", report("T2", 1, "done"));
  // Wave 0 is a real value here, distinct from an empty request, so this fails as well if nothing
  // was asked for.
  EXPECT_EQ(second_done.verify_wave, 0U);
  EXPECT_EQ(run.runtime.phase, TeamRunPhase::kQuiescing);
  TeamChangeBatch again;
  assign_team_task(run, again, 3'000);
  EXPECT_FALSE(again.verify_wave.has_value());  // asked once

  // Holds what a sent request would have left: the fingerprint, the wave, and whether the one
  // re-ask is already spent. The verdict has to repeat the first two exactly.
  run.coordinator.pending_verification = PendingVerification{"fp-0", 0, false};
  TeamChangeBatch verified = reply(run, "lead", R"(```team-verification
{"wave":0,"fingerprint":"fp-0","status":"pass","summary":"fine","checks":[{"name":"tests","passed":true,"evidence":"ctest ok"}]}
```)");
  // The event keeps only the outcome, while the stored result below also holds the summary and the
  // checks. The reply named no failedTasks, yet both write it as an empty list.
  EXPECT_EQ(event_of(verified, "verification_completed")->payload,
            R"({"wave":0,"fingerprint":"fp-0","status":"pass","failedTasks":[]})");
  EXPECT_TRUE(verified.contains(CompleteVerification{
      "fp-0",
      R"({"wave":0,"fingerprint":"fp-0","status":"pass","summary":"fine","failedTasks":[],"checks":[{"name":"tests","passed":true,"evidence":"ctest ok"}]})",
      "pass", 0}));
  EXPECT_EQ(run.coordinator.tasks[0].status, TeamTaskStatus::kDone);
  EXPECT_EQ(run.coordinator.tasks[1].status, TeamTaskStatus::kDone);
  EXPECT_EQ(verified.admit_wave, 1U);  // the next wave waits for its admission
  EXPECT_FALSE(run.coordinator.pending_verification.has_value());
}

TEST(TeamScriptedRunTest, PlanToVerifiedWaveAndTheNextAdmission) {
  TeamRegistry registry;
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        // The lock is held until this coroutine ends; the second coroutine needs it released
        // before it can take the same run out again.
        auto runs = co_await registry.runs.lock();
        runs->emplace("run-1", new_run());
      },
      boost::asio::use_future);
  // Nothing else drives the context, so it must run before get() or the wait would never end.
  // get() also rethrows what the coroutine threw. Having run out of work, the context is stopped,
  // and without restart() the second run() would return at once.
  io.run();
  done.get();
  io.restart();

  auto finished = boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto runs = co_await registry.runs.lock();
        // The script is a plain void function because ASSERT macros expand to a return statement,
        // which a coroutine body may not contain.
        script_plan_to_next_wave(runs->at("run-1"));
      },
      boost::asio::use_future);
  io.run();
  finished.get();
}

TEST(TeamScriptedRunTest, FailedVerdictSendsTheTaskBack) {
  TeamRunState run = new_run();
  reply(run, "lead", std::string(kPlan));
  run.admitted_wave = 0;
  TeamChangeBatch ignored;
  assign_team_task(run, ignored, 2'000);
  reply(run, "w1", report("T1", 1, "done"));
  reply(run, "w2", report("T2", 1, "done"));
  run.coordinator.pending_verification = PendingVerification{"fp", 0, false};

  // A verdict on the wrong fingerprint is asked for again, then pauses the run.
  const std::string wrong = R"(```team-verification
{"wave":0,"fingerprint":"other","status":"pass","summary":"s","checks":[{"name":"t","passed":true,"evidence":"e"}]}
```)";
  // The block is well formed and names the right wave; only the fingerprint differs. The request
  // stays pending, so the correct verdict that follows is still accepted.
  TeamChangeBatch reasked = reply(run, "lead", wrong);
  ASSERT_EQ(reasked.messages.size(), 1U);
  EXPECT_EQ(reasked.messages[0].kind, "verification_reask");
  EXPECT_NE(reasked.messages[0].text.find("(schema mismatch: wave or fingerprint does not match the request)"),
            std::string::npos);
  EXPECT_EQ(event_of(reasked, "verification_reask")->actor_session_id, "lead");

  TeamChangeBatch failed = reply(run, "lead", R"(```team-verification
{"wave":0,"fingerprint":"fp","status":"fail","summary":"broken api","failedTasks":["t1"],"checks":[{"name":"t","passed":false,"evidence":"1 failed"}]}
```)");
  ASSERT_NE(event_of(failed, "verification_completed"), nullptr);
  // The verdict's summary is added on a new line after the worker's own "ok" instead of replacing
  // it. T2 was not listed as failed and is accepted.
  EXPECT_EQ(run.coordinator.tasks[0].summary, "ok\nVerification failed: broken api");
  EXPECT_EQ(run.coordinator.tasks[1].status, TeamTaskStatus::kDone);
  // Back to todo, the failed task goes out again at once, with the next generation.
  EXPECT_EQ(run.coordinator.tasks[0].status, TeamTaskStatus::kAssigned);
  ASSERT_EQ(failed.messages.size(), 1U);
  EXPECT_NE(failed.messages[0].text.find("Assignment T1 (generation 2)"), std::string::npos);

  // With the re-ask marked as spent, the same text that earned a new message above now sends none
  // and pauses the run.
  run.coordinator.pending_verification = PendingVerification{"fp", 0, true};
  TeamChangeBatch paused = reply(run, "lead", wrong);
  EXPECT_TRUE(paused.messages.empty());
  EXPECT_EQ(event_kinds(paused), (std::vector<std::string_view>{"verification_paused"}));
  EXPECT_TRUE(run.coordinator.paused);
}

// An unusable verdict is asked for again quoting the block error's own text,
// the way the plan and report re-asks quote it.
TEST(TeamScriptedRunTest, UnusableVerdictIsAskedForWithTheBlockErrorText) {
  // Each case fails at a later stage: no fence at all, a fence whose object is never closed, then
  // valid JSON with the right wave and fingerprint but no checks, so a bare "pass" is not enough.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"No block here.", "(no fenced block found)"},
      {"```team-verification\n{\"wave\":0\n```", "(fenced block is not valid JSON)"},
      {"```team-verification\n{\"wave\":0,\"fingerprint\":\"fp\",\"status\":\"pass\",\"summary\":\"s\","
       "\"checks\":[]}\n```",
       "(schema mismatch: checks require a name and non-empty evidence)"},
  };
  for (const auto& [text, quoted] : cases) {
    // A fresh run per case gives back the unspent re-ask and restarts message numbering at #1. No
    // plan is needed: the pending verification alone makes the lead's reply count as a verdict.
    TeamRunState run = new_run();
    run.coordinator.pending_verification = PendingVerification{"fp", 0, false};
    TeamChangeBatch reasked = reply(run, "lead", text);
    ASSERT_EQ(reasked.messages.size(), 1U) << text;
    EXPECT_EQ(reasked.messages[0].text,
              "[team #1 from:quillarbor re:verification_reask]\nThe verifier verdict was unusable " + quoted +
                  ". Reply once more with ONLY a corrected ```team-verification``` block for wave 0 and fingerprint "
                  "`fp`; retain concrete check evidence.");
  }
}

// The two replies fail differently, an empty task list and then no block, yet they share a single
// re-ask. The degraded reason describes the second failure.
TEST(TeamScriptedRunTest, UnusablePlanAskedOnceThenDegraded) {
  TeamRunState run = new_run();
  TeamChangeBatch first = reply(run, "lead", "```team-plan\n{\"tasks\":[]}\n```");
  EXPECT_EQ(event_kinds(first), (std::vector<std::string_view>{"plan_reask"}));
  ASSERT_EQ(first.messages.size(), 1U);
  EXPECT_EQ(first.messages[0].kind, "reask");
  TeamChangeBatch second = reply(run, "lead", "I would rather do it myself.");
  ASSERT_NE(event_of(second, "degraded"), nullptr);
  EXPECT_EQ(event_of(second, "degraded")->payload, R"({"reason":"no team-plan block after re-ask"})");
  EXPECT_TRUE(run.coordinator.degraded);
  EXPECT_TRUE(run.coordinator.tasks.empty());
}

TEST(TeamScriptedRunTest, WorkerReportsAskedOnceThenFlagged) {
  TeamRunState run = new_run();
  reply(run, "lead", std::string(kPlan));
  run.admitted_wave = 0;
  TeamChangeBatch ignored;
  assign_team_task(run, ignored, 2'000);

  // T1 went out as generation 1, so a report for generation 0 is stale. The two assignments took
  // message numbers 1 and 2, which makes this one #3.
  TeamChangeBatch stale = reply(run, "w1", report("T1", 0, "progress"));
  ASSERT_EQ(stale.messages.size(), 1U);
  EXPECT_TRUE(stale.messages[0].text.starts_with("[team #3 from:quillarbor re:stale_assignment]\n"));
  // Repeating the stale report sends nothing more: the worker is flagged, and a line for the lead
  // is queued instead.
  TeamChangeBatch flagged = reply(run, "w1", report("T1", 0, "progress"));
  EXPECT_EQ(event_kinds(flagged), (std::vector<std::string_view>{"uncoordinated"}));
  EXPECT_TRUE(run.coordinator.members[1].uncoordinated);
  EXPECT_EQ(run.coordinator.digest_lines.back(),
            "Worker w1 repeated a stale report for T1 (generation 0, expected 1) — ignored.");

  // A long summary is kept to its first 200 code points; a question reaches the lead in a digest.
  std::string long_summary;
  for (int i = 0; i < 300; ++i) long_summary += "é";
  TeamChangeBatch question = reply(run, "w2", report("T2", 1, "question", long_summary));
  // A question carries no task status, hence the null, and it does not end the assignment: the
  // progress report below still counts under generation 1.
  EXPECT_EQ(event_of(question, "report_received")->payload, R"({"task":"T2","status":null})");
  ASSERT_NE(event_of(question, "digest_sent"), nullptr);
  // "é" takes two bytes in UTF-8, so 200 code points are 400 bytes of the 600 built above. The
  // newline expected after the line proves the cut falls exactly there.
  const std::string expected_line = "Question from Worker w2 on T2: " + long_summary.substr(0, 400);
  EXPECT_NE(question.messages.back().text.find(expected_line + "\n"), std::string::npos);
  EXPECT_EQ(question.messages.back().kind, "digest");

  TeamChangeBatch progress = reply(run, "w2", report("T2", 1, "in-progress"));
  EXPECT_EQ(event_of(progress, "report_received")->payload, R"({"task":"T2","status":"inprogress"})");
  EXPECT_EQ(event_of(progress, "digest_sent"), nullptr);
}

}  // namespace
}  // namespace qz::team

namespace qz::team {
namespace {

TEST(TeamScriptedRunTest, FailureTextsInEventsAreRedacted) {
  const std::string token = "ghp_" + std::string(36, 'a');
  TeamRunState run = new_run();
  // The token is the id of both tasks, so an error quoting the duplicate id would carry it into
  // the event. The plan is sent twice because the first failure only leads to a re-ask.
  const std::string duplicate =
      "```team-plan\n{\"tasks\":[{\"id\":\"" + token + "\"},{\"id\":\"" + token + "\"}]}\n```";
  reply(run, "lead", duplicate);
  TeamChangeBatch degraded = reply(run, "lead", duplicate);
  ASSERT_NE(event_of(degraded, "degraded"), nullptr);
  EXPECT_EQ(event_of(degraded, "degraded")->payload.find(token), std::string::npos)
      << event_of(degraded, "degraded")->payload;
}

}  // namespace
}  // namespace qz::team
