// A Team run started through the shell bridge the way the interface starts
// it: a connected Codex session of the stand-in CLI (~/.local/bin/codex) on a
// real repository becomes the lead, is restarted on the standing contract in
// a Team worktree of its own, and the run is reserved with that worktree's
// HEAD commit as its checkpoint.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "agents/claude_code/approval_server/approval_server.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "lib/team_bridge_fixture.hpp"
#include "platform/dirs/search_path.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "session_flows/create/live_session_fixture.hpp"
#include "storage/connection.hpp"
#include "support/block_on.hpp"
#include "support/bridge_test_client.hpp"
#include "support/eventually.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/text_file.hpp"
#include "team/admission/team_binding_gate.hpp"
#include "team/admission/team_supervision_locks.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/state/team_registry.hpp"

namespace qz::lib::team_start_bridge_test {
namespace {

namespace http = boost::beast::http;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using qz::testing::TestEventStream;

class TeamStartBridgeTest : public team_bridge::TeamBridgeFixture {
 protected:
  void SetUp() override { start_with_codex(QZ_FAKE_CODEX); }
};

TEST_F(TeamStartBridgeTest, IdleCodexLeadStartsOneRunAndRepeatsGetItBack) {
  const std::string lead = create_codex_lead();
  ASSERT_FALSE(lead.empty());
  fs::remove(wire());

  // Two starts of one lead at once: the second waits for the first and
  // answers its run.
  auto concurrent =
      std::async(std::launch::async, [&] { return call("team_start", start_request(lead, 3, "strict")); });
  auto started = call("team_start", start_request(lead, 3, "strict"));
  auto other = concurrent.get();
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_EQ(other.status, 200) << other.body;
  auto reply = json::parse(started.body);
  ASSERT_TRUE(reply.has_value()) << started.body;
  const std::string run_id = *reply->find("run")->find("id")->as_string();
  ASSERT_TRUE(run_id.starts_with("tr-")) << run_id;
  ASSERT_EQ(run_id.size(), 39u);
  EXPECT_THAT(other.body, HasSubstr(R"({"run":{"id":")" + run_id + R"(")"));
  EXPECT_THAT(started.body, HasSubstr(R"({"run":{"id":")" + run_id + R"(","leadSessionId":")" + lead));
  EXPECT_THAT(started.body, HasSubstr(R"(,"multiplier":2,"status":"running","mode":"strict")"));
  EXPECT_TRUE(started.body.ends_with(R"(,"scansOnly":false,"fallbackReason":null})")) << started.body;

  // The lead moved into a Team worktree on the run's branch, restarted on
  // the contract for the two requested workers.
  const json::Value* session = reply->find("session");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(*session->find("id")->as_string(), lead);
  const std::string branch = "qz/team-" + run_id.substr(3, 8);
  ASSERT_NE(session->find("branch")->as_string(), nullptr) << started.body;
  EXPECT_EQ(*session->find("branch")->as_string(), branch);
  ASSERT_NE(session->find("worktree_path")->as_string(), nullptr) << started.body;
  const fs::path worktree = *session->find("worktree_path")->as_string();
  EXPECT_TRUE(fs::is_directory(worktree));
  EXPECT_THAT(qz::testing::read_text_file(wire()),
              HasSubstr("TEAM MODE: you lead a Quillarbor team with 2 worker session(s) sharing this exact working "
                        "tree."));

  // The reservation: multiplier 2 whatever was asked, the request in the
  // configuration, the checkpoint the worktree's HEAD commit (not its tree).
  std::string head = sandbox_.repo().git_output("-C '" + worktree.string() + "' rev-parse HEAD");
  head = head.substr(0, 40);
  EXPECT_EQ(text("SELECT multiplier || ' ' || status || ' ' || workspace_path FROM team_runs"),
            "2 running " + worktree.string());
  EXPECT_EQ(text("SELECT json_extract(config_json, '$.checkpointSha') FROM team_runs"), head);
  EXPECT_EQ(text("SELECT json_extract(config_json, '$.requestedMultiplier') || ' ' || "
                 "json_extract(config_json, '$.globalModelTurnCap') || ' ' || "
                 "json_extract(config_json, '$.branch') FROM team_runs"),
            "3 3 " + branch);
  EXPECT_EQ(text("SELECT group_concat(slot || ' ' || role || ' ' || status || ' ' || session_id) FROM team_members"),
            "0 lead idle " + lead);
  EXPECT_EQ(text("SELECT team_run_id || ' ' || team_role FROM sessions"), run_id + " lead");
  EXPECT_EQ(text("SELECT group_concat(kind || ' ' || actor_session_id || ' ' || payload_json) FROM team_events"),
            "run_started " + lead + " {}");
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_run_control WHERE run_id = '" + run_id + "'"), "1");

  // A repeated start, with another size and mode, answers the same run and
  // writes nothing.
  auto again = call("team_start", start_request(lead, 5, "advisory"));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_THAT(again.body, HasSubstr(R"({"run":{"id":")" + run_id + R"(")"));
  EXPECT_THAT(again.body, HasSubstr(R"("mode":"strict")"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_runs"), "1");
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events"), "1");
}

// Refusals reach the caller as the rejection text and leave no run; an
// argument that does not decode never reaches the start.
TEST_F(TeamStartBridgeTest, RefusedStartsLeaveNoRun) {
  const std::string lead = create_codex_lead();
  ASSERT_FALSE(lead.empty());
  struct Case {
    std::string body;
    std::string refusal;
  };
  for (const Case& c : {
           Case{start_request(lead, 6, "strict"), R"("multiplier 6 out of range 2..=5")"},
           Case{start_request(lead, 2, "Strict"), R"("unknown ownership mode Strict")"},
       }) {
    SCOPED_TRACE(c.body);
    auto refused = call("team_start", c.body);
    EXPECT_NE(refused.status, 200);
    EXPECT_EQ(refused.body, c.refusal);
  }
  auto undecoded = call("team_start", R"({"leadSessionId":")" + lead + R"(","multiplier":-1,"mode":"strict"})");
  EXPECT_NE(undecoded.status, 200);
  EXPECT_THAT(undecoded.body, HasSubstr("multiplier"));
  EXPECT_THAT(undecoded.body, Not(HasSubstr("out of range 2..=5")));
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_runs"), "0");
  EXPECT_EQ(text("SELECT COALESCE(team_run_id, 'none') FROM sessions"), "none");
}

// A start whose reservation the database refuses after the lead was moved
// into its Team worktree gives the lead its workspace back and leaves no
// run, no binding and no Team worktree; the lead can start again afterwards.
TEST_F(TeamStartBridgeTest, RefusedReservationRollsTheLeadBack) {
  const std::string lead = create_codex_lead();
  ASSERT_FALSE(lead.empty());
  sql("CREATE TRIGGER refuse_team_runs BEFORE INSERT ON team_runs BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
  auto refused = call("team_start", start_request(lead, 2, "strict"));
  EXPECT_NE(refused.status, 200);
  EXPECT_THAT(refused.body, StartsWith(R"("Could not reserve the Team run: )"));
  EXPECT_THAT(refused.body, HasSubstr("disk refused"));
  EXPECT_THAT(refused.body, Not(HasSubstr("rollback also failed")));
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_runs"), "0");
  EXPECT_EQ(text("SELECT COALESCE(team_run_id, 'none') || ' ' || COALESCE(worktree_path, 'none') FROM sessions"),
            "none none");
  auto session = call("get_session", R"({"sessionId":")" + lead + R"("})");
  EXPECT_THAT(session.body, HasSubstr(R"("worktree_path":null)"));
  const std::string worktrees = sandbox_.repo().git_output("worktree list --porcelain");
  EXPECT_THAT(worktrees, Not(HasSubstr("qz/team-"))) << worktrees;

  sql("DROP TRIGGER refuse_team_runs");
  auto started = call("team_start", start_request(lead, 2, "strict"));
  EXPECT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_runs"), "1");
}

// A reservation never registered is cancelled: the lead gets its pre-Team
// workspace back, the run ends, and a second cancel is refused: the run is no
// running reservation any more, and no second claim is written. The other run commands answer through the same path.
TEST_F(TeamStartBridgeTest, AbortedStartGivesTheLeadBackOnce) {
  const std::string lead = create_codex_lead();
  ASSERT_FALSE(lead.empty());
  auto started = call("team_start", start_request(lead, 2, "strict"));
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string run_id = *json::parse(started.body)->find("run")->find("id")->as_string();

  auto aborted = call("team_abort_start", R"({"runId":")" + run_id + R"("})");
  ASSERT_EQ(aborted.status, 200) << aborted.body;
  EXPECT_THAT(aborted.body, HasSubstr(R"({"id":")" + lead + R"(")"));
  EXPECT_THAT(aborted.body, HasSubstr(R"("worktree_path":null)"));
  EXPECT_EQ(text("SELECT status FROM team_runs"), "completed");
  EXPECT_EQ(text("SELECT COALESCE(team_run_id, 'none') FROM sessions"), "none");
  EXPECT_EQ(text("SELECT group_concat(kind, ' ') FROM (SELECT kind FROM team_events ORDER BY ts, kind)"),
            "run_started run_abort_claimed run_start_aborted");

  auto again = call("team_abort_start", R"({"runId":")" + run_id + R"("})");
  EXPECT_NE(again.status, 200);
  EXPECT_EQ(again.body, R"("Only a running Team start reservation can be aborted.")");
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events WHERE kind = 'run_abort_claimed'"), "1");

  auto unknown = call("team_abort_start", R"({"runId":"tr-none"})");
  EXPECT_EQ(unknown.body, R"("Team reservation tr-none was not found.")");
  EXPECT_EQ(call("team_tick", R"({"runId":"tr-none"})").body, "null");
  EXPECT_EQ(call("team_get_state", R"({"runId":"tr-none"})").body, "null");
  EXPECT_EQ(call("team_list_turns", R"({"runId":"tr-none"})").body, R"("Unknown Team run tr-none")");
  EXPECT_THAT(call("team_get_p1_metrics", R"({"runId":"tr-none"})").body, HasSubstr("Read Team metric epoch failed: "));
  // A run with a row but no live entry has no economics to refresh.
  EXPECT_EQ(call("team_get_state", R"({"runId":")" + run_id + R"("})").body,
            "\"Team run " + run_id + " has no live economic controller\"");
  EXPECT_EQ(call("team_worker_session_ids", "{}").body, "[]");
  EXPECT_EQ(call("team_set_mode", R"({"runId":")" + run_id + R"(","mode":"Strict"})").body,
            R"("unknown ownership mode Strict")");
  EXPECT_EQ(call("team_set_paused", R"({"runId":"tr-none","paused":true})").body, R"("unknown team run")");
}

// An abort that failed after the lead was given its workspace back (the
// Team worktree kept for an untracked file, or the run's last write
// refused) is finished by calling it again once the cause is gone: one
// claim, the worktree reclaimed, the run completed and the lead unbound.
TEST_F(TeamStartBridgeTest, AbortFailingAfterTheLeadRestoreIsFinishedByARetry) {
  for (const bool dirty : {true, false}) {
    SCOPED_TRACE(dirty ? "worktree kept dirty" : "last write refused");
    const std::string lead = create_codex_lead();
    ASSERT_FALSE(lead.empty());
    auto started = call("team_start", start_request(lead, 2, "strict"));
    ASSERT_EQ(started.status, 200) << started.body;
    const auto reply = json::parse(started.body);
    const std::string run_id = *reply->find("run")->find("id")->as_string();
    const fs::path worktree = *reply->find("run")->find("workspacePath")->as_string();
    const std::string abort = R"({"runId":")" + run_id + R"("})";

    if (dirty) {
      qz::testing::write_text_file(worktree / "notes.txt", "mine\n");
      EXPECT_EQ(call("team_abort_start", abort).body,
                R"("The Team-created worktree could not be reclaimed safely (KeptDirty).")");
      fs::remove(worktree / "notes.txt");
    } else {
      sql("CREATE TRIGGER refuse_abort_record BEFORE INSERT ON team_events WHEN NEW.kind = 'run_start_aborted' "
          "BEGIN SELECT RAISE(ABORT, 'disk refused'); END");
      EXPECT_EQ(call("team_abort_start", abort).body,
                R"("Database error: Record Team start abort failed: disk refused")");
      EXPECT_FALSE(fs::exists(worktree));
      sql("DROP TRIGGER refuse_abort_record");
    }
    EXPECT_EQ(text("SELECT isolation || ' ' || team_run_id FROM sessions WHERE id = '" + lead + "'"),
              "shared " + run_id);

    auto retried = call("team_abort_start", abort);
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_THAT(retried.body, HasSubstr(R"("isolation":"shared","worktree_path":null)"));
    EXPECT_FALSE(fs::exists(worktree));
    EXPECT_EQ(text("SELECT status FROM team_runs WHERE id = '" + run_id + "'"), "completed");
    EXPECT_EQ(text("SELECT COALESCE(team_run_id, 'none') FROM sessions WHERE id = '" + lead + "'"), "none");
    EXPECT_EQ(text("SELECT group_concat(kind, ' ') FROM (SELECT kind FROM team_events WHERE run_id = '" + run_id +
                   "' ORDER BY ts, kind)"),
              "run_started run_abort_claimed run_start_aborted");
  }
}

// The stand-in Codex's replies for a run of two waves: the lead plans T1
// (src/api/**) and T2 (docs/**, after T1), each assignment is reported done
// and each wave's verdict passes.
void write_two_wave_replies(const fs::path& replies) {
  const std::string report =
      "Done.\n```team-report\n{\"taskId\":\"%s\",\"assignmentGeneration\":{},\"status\":\"done\",\"summary\":"
      "\"%s ready\",\"filesTouched\":[]}\n```";
  const auto rule = [](const std::string& when, const std::string& reply, const std::string& capture = {}) {
    std::string line = R"({"when":)";
    json::write_escaped_string(line, when);
    line += R"(,"reply":)";
    json::write_escaped_string(line, reply);
    if (!capture.empty()) {
      line += R"(,"capture":)";
      json::write_escaped_string(line, capture);
    }
    return line + "}\n";
  };
  const auto report_for = [&](const std::string& task) {
    std::string text = report;
    for (auto at = text.find("%s"); at != std::string::npos; at = text.find("%s")) text.replace(at, 2, task);
    return text;
  };
  const auto verdict_for = [](int wave) {
    return "Checked.\n```team-verification\n{\"wave\":" + std::to_string(wave) +
           ",\"fingerprint\":\"{}\",\"status\":\"pass\",\"summary\":\"fine\",\"failedTasks\":[],"
           "\"checks\":[{\"name\":\"test\",\"passed\":true,\"evidence\":\"ctest: 1/1 passed\"}]}\n```";
  };
  qz::testing::write_text_file(
      replies,
      rule("VERIFY WAVE 1 ", verdict_for(0), "Exact diff fingerprint: ") +
          rule("VERIFY WAVE 2 ", verdict_for(1), "Exact diff fingerprint: ") +
          rule("Assignment T1 ", report_for("T1"), "(generation ") +
          rule("Assignment T2 ", report_for("T2"), "(generation ") +
          rule("Build the feature",
               "Plan:\n```team-plan\n{\"tasks\":[{\"id\":\"T1\",\"title\":\"Api\",\"files\":[\"src/api/**\"]},"
               "{\"id\":\"T2\",\"title\":\"Docs\",\"files\":[\"docs/**\"],\"dependsOn\":[\"T1\"]}]}\n```"));
}

// A whole run on the stand-in app-server: the lead answers the user with a
// plan, the worker answers each assignment with a report, and the lead
// answers the wave's verification with a pass, which admits the next wave.
// Everything is driven through the bridge the way the interface drives it.
TEST_F(TeamStartBridgeTest, RegisteredRunTicksThroughAVerifiedWaveIntoTheNext) {
  const fs::path replies = sandbox_.home() / "codex-replies.jsonl";
  write_two_wave_replies(replies);
  qz::testing::ScopedEnv scripted{"FAKE_CODEX_REPLIES", replies.string()};

  const RegisteredPair pair = register_pair();
  ASSERT_FALSE(pair.worker.empty());
  const std::string& lead = pair.lead;
  const std::string& run_id = pair.run_id;

  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  auto sent = call("send_message", R"({"sessionId":")" + lead +
                                       R"(","prompt":"Build the feature","skipContextEnrichment":true})");
  ASSERT_EQ(sent.status, 200) << sent.body;

  // Writes of one step and a tick's admission interleave, so the run is
  // read as what happened to each wave rather than as one sequence.
  const std::string waves_query =
      "SELECT group_concat(kind || ' ' || json_extract(payload_json, '$.wave'), ', ') FROM (SELECT kind, payload_json "
      "FROM team_events WHERE kind IN ('checkpoint_created', 'wave_admitted', 'wave_blocked', "
      "'verification_requested', 'verification_completed', 'verification_cache_hit') ORDER BY json_extract(payload_json, '$.wave'), kind)";
  const std::string expected =
      "checkpoint_created 0, verification_completed 0, verification_requested 0, wave_admitted 0, "
      "checkpoint_created 1, verification_cache_hit 1, wave_admitted 1";
  const std::string first_task = "SELECT group_concat(status || ' ' || result_summary) FROM team_tasks";
  const std::string assigned =
      "SELECT group_concat(task) FROM (SELECT json_extract(payload_json, '$.task') AS task FROM team_events "
      "WHERE kind = 'task_assigned' ORDER BY rowid)";
  tick_until(run_id, [&] {
    return text(waves_query).starts_with(expected) && text(first_task) == "done T1 ready,done T2 ready" &&
           text(assigned) == "T1,T2";
  });
  ASSERT_THAT(text(waves_query), StartsWith(expected))
      << text("SELECT group_concat(kind || ' ' || payload_json, char(10)) FROM (SELECT * FROM team_events ORDER BY rowid)");
  EXPECT_EQ(text(assigned), "T1,T2");
  // The verdict came after the request it answers, and opened the next wave.
  EXPECT_EQ(text("SELECT (SELECT MIN(rowid) FROM team_events WHERE kind = 'verification_requested') < "
                 "(SELECT MIN(rowid) FROM team_events WHERE kind = 'wave_admitted' AND payload_json = '{\"wave\":1}')"),
            "1");

  // The first wave was admitted on its own checkpoint, not as stale; both
  // reports came back and the verdict passed.
  EXPECT_EQ(text("SELECT group_concat(kind || ' ' || payload_json) FROM team_events WHERE kind IN ('plan_parsed', "
                 "'wave_blocked')"),
            R"(plan_parsed {"tasks":2,"waves":2})");
  EXPECT_EQ(text(first_task), "done T1 ready,done T2 ready");
  // Wave 2 left the workspace as wave 1 had it: the same fingerprint, so
  // its verification is the stored pass, with nobody asked again and the
  // run not paused.
  EXPECT_EQ(text("SELECT group_concat(wave || ' ' || status) FROM (SELECT * FROM team_verification_cache ORDER BY "
                 "wave)"),
            "0 pass,1 pass");
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events WHERE kind IN ('verification_requested', "
                 "'verification_persistence_failed', 'verification_reask')"),
            "1");
  // One verifier prompt went out and one stored verdict answered: the run's
  // figures count both.
  EXPECT_EQ(text("SELECT verification_runs || ' ' || verification_cache_hits FROM team_runtime_metrics"), "1 1");
  EXPECT_THAT(qz::testing::read_text_file(wire()), Not(HasSubstr("VERIFY WAVE 2 ")));
  EXPECT_THAT(qz::testing::read_text_file(wire()), HasSubstr("Assignment T1 (generation "));
  EXPECT_THAT(qz::testing::read_text_file(wire()), HasSubstr("VERIFY WAVE 1 AS ONE BOUNDED BARRIER."));

  // The interface heard the run on its event stream.
  std::vector<std::string> heard;
  while (auto frame = events.next_frame()) {
    if (!frame->starts_with(R"(data: {"event":"team:event")")) continue;
    auto parsed = json::parse(frame->substr(6));
    ASSERT_TRUE(parsed.has_value()) << *frame;
    const json::Value* payload = parsed->find("payload");
    ASSERT_NE(payload, nullptr) << *frame;
    heard.push_back(*payload->find("kind")->as_string());
    if (std::count(heard.begin(), heard.end(), "wave_admitted") == 2) break;
  }
  std::sort(heard.begin(), heard.end());
  heard.erase(std::unique(heard.begin(), heard.end()), heard.end());
  for (const char* kind : {"checkpoint_created", "wave_admitted", "task_assigned", "verification_requested"}) {
    EXPECT_TRUE(std::binary_search(heard.begin(), heard.end(), std::string(kind))) << kind;
  }

  // Every turn the fake agents ran was admitted and settled from their own
  // events: nothing fenced the run.
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events WHERE kind = 'runtime_safety_violation'"), "0");
  EXPECT_EQ(text("SELECT admission_state FROM team_run_control"), "open");
  EXPECT_EQ(text("SELECT COUNT(*) >= 4 FROM team_turn_ledger WHERE status = 'completed'"), "1");

  // Growing the pair: the run's economics were refreshed from its board, a
  // chain of two waves, which more workers cannot shorten: the serial guard
  // holds it at 2, and the requested size is stored.
  EXPECT_EQ(call("team_scale", R"({"runId":")" + run_id + R"(","targetMultiplier":1,"adaptive":false})").body,
            "\"active Team multiplier 1 is outside 2..=5; use Stop all for \u00d71\"");
  auto scaled = call("team_scale", R"({"runId":")" + run_id + R"(","targetMultiplier":5,"adaptive":false})");
  ASSERT_EQ(scaled.status, 200) << scaled.body;
  EXPECT_EQ(scaled.body, R"({"previousMultiplier":2,"requestedMultiplier":5,"targetMultiplier":2,"economicCap":2,)"
                         R"("policyLimited":true,"policyReason":"serial DAG: one worker is sufficient; 5x cannot )"
                         R"(shorten its critical path","spawnSlots":[],"drainingSessionIds":[],"closeNowSessionIds":[]})");
  EXPECT_EQ(text("SELECT multiplier || ' ' || json_extract(config_json, '$.requestedMultiplier') FROM team_runs"),
            "2 5");
  // The refreshes observed the run durably, with its workload.
  EXPECT_EQ(text("SELECT workload_shape || ' ' || substr(workload_fingerprint, 1, 7) FROM team_economic_state"),
            "serial sha256:");

  // A benchmark cohort of the same workload re-evaluates the live run at
  // once: its serial guard now names the measured 5x overhead.
  const std::string workload = text("SELECT workload_fingerprint FROM team_economic_state");
  const auto sample = [&](int multiplier, int tokens) {
    return R"({"input":{"cohortId":"c1","workloadFingerprint":")" + workload +
           R"(","committedDiffFingerprint":"d","multiplier":)" + std::to_string(multiplier) +
           R"(,"workloadShape":"serial","acceptedCriteria":2,"totalCriteria":2,"elapsedMs":60000,"modelTurns":4,)"
           R"("knownTokens":)" + std::to_string(tokens) +
           R"(,"unknownUsageTurns":0,"duplicateFullSuites":0,"verificationRuns":1,"verificationCacheHits":0}})";
  };
  EXPECT_EQ(call("team_record_economic_benchmark", sample(2, 100)).body,
            R"("Database error: Invalid Team economic benchmark sample")");
  for (const auto& [multiplier, tokens] : {std::pair{1, 100}, std::pair{3, 105}, std::pair{5, 110}}) {
    auto recorded = call("team_record_economic_benchmark", sample(multiplier, tokens));
    ASSERT_EQ(recorded.status, 200) << recorded.body;
    EXPECT_THAT(recorded.body, StartsWith(R"({"id":"teb-)"));
  }
  EXPECT_THAT(call("team_get_state", R"({"runId":")" + run_id + R"("})").body,
              HasSubstr(R"x("reason":"serial DAG held at 2x; measured 5x usage overhead is 10.0% (limit 15%)")x"));
  EXPECT_EQ(workload.size(), 71u);
  const std::string listed =
      call("team_list_economic_benchmarks", R"({"workloadFingerprint":")" + workload + R"("})").body;
  EXPECT_EQ(json::parse(listed)->as_array()->size(), 3u) << listed;
  EXPECT_EQ(call("team_list_economic_benchmarks", R"({"workloadFingerprint":" "})").body,
            R"("Team benchmark workload fingerprint cannot be empty")");
  EXPECT_EQ(text("SELECT json_extract(payload_json, '$.adaptive') FROM team_events WHERE kind = 'team_scaled'"), "0");
}

// Assignment generations count per task, so the worker's second task is
// handed out under the number its first one had. Its first write is checked
// against the base of its own wave, not refused with the first task's lease,
// which proved an older base.
TEST_F(TeamStartBridgeTest, AWorkersNextTaskWritesUnderALeaseOfItsOwn) {
  const fs::path replies = sandbox_.home() / "codex-replies.jsonl";
  write_two_wave_replies(replies);
  qz::testing::ScopedEnv scripted{"FAKE_CODEX_REPLIES", replies.string()};
  // The gate the application installs, which decides a worker's approvals.
  sandbox_.state().team_worker_gate =
      team::make_team_binding_gate(app_, *registry_, sandbox_.state().database, sandbox_.runtime().executor());
  // Each of the worker's turns asks to write a file that only T2 claims.
  const RegisteredPair pair = register_pair(
      R"({"method":"applyPatchApproval","params":{"conversationId":"thr_fake","callId":"c1",)"
      R"("fileChanges":{"docs/guide.md":{"add":{"content":"x"}}},"reason":null,"grantRoot":null}})");
  ASSERT_FALSE(pair.worker.empty());
  auto sent = call("send_message", R"({"sessionId":")" + pair.lead +
                                       R"(","prompt":"Build the feature","skipContextEnrichment":true})");
  ASSERT_EQ(sent.status, 200) << sent.body;

  const std::string decisions =
      "SELECT group_concat(json_extract(payload_json, '$.reason'), ' | ') FROM (SELECT payload_json FROM team_events "
      "WHERE kind IN ('approval_auto_allowed', 'approval_auto_denied') ORDER BY rowid)";
  tick_until(pair.run_id,
             [&] { return text("SELECT COUNT(*) FROM team_events WHERE kind LIKE 'approval_auto_%'") == "2"; });
  EXPECT_EQ(text(decisions),
            "`docs/guide.md` is not claimed in STRICT mode | Every file is inside this worker's active Team claim")
      << text("SELECT group_concat(kind || ' ' || payload_json, char(10)) FROM (SELECT * FROM team_events ORDER BY "
              "rowid)");
  EXPECT_EQ(text("SELECT group_concat(label || ' ' || assignment_generation) FROM (SELECT * FROM team_tasks ORDER BY "
                 "label)"),
            "T1 1,T2 1");
  EXPECT_EQ(text("SELECT group_concat(assignment_generation || ' ' || base_generation || ' ' || state) FROM "
                 "team_write_leases"),
            "1 2 validated");
}

// A wave's admission waits for the repository while another holder has it,
// for no longer than the run can afford (a twentieth of its age), then gives
// up; the wait and the time-out are the run's metrics, and so is the
// acquisition once the repository is free and the run goes on.
TEST_F(TeamStartBridgeTest, AWaitForTheRepositoryIsCountedInTheRunsMetrics) {
  const fs::path replies = sandbox_.home() / "codex-replies.jsonl";
  qz::testing::write_text_file(
      replies, R"({"when":"Build the feature","reply":"Plan:\n```team-plan\n{\"tasks\":[{\"id\":\"T1\",)"
               R"(\"title\":\"Api\",\"files\":[\"src/api/**\"]}]}\n```"})"
               "\n");
  qz::testing::ScopedEnv scripted{"FAKE_CODEX_REPLIES", replies.string()};
  const RegisteredPair pair = register_pair();
  ASSERT_FALSE(pair.worker.empty());
  const std::string& run_id = pair.run_id;
  const auto metrics = [&] {
    auto read = json::parse(call("team_get_p1_metrics", R"({"runId":")" + run_id + R"("})").body);
    EXPECT_TRUE(read.has_value());
    return read.has_value() ? std::move(*read) : json::Value();
  };
  const auto count = [](const json::Value& read, std::string_view name) {
    const json::Value* value = read.find(name);
    return value != nullptr ? value->as_u64().value_or(0) : 0;
  };
  EXPECT_EQ(count(metrics(), "lockTimeouts"), 0U);

  // Ten seconds old, the run may wait some 500 ms.
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  sql("UPDATE team_runs SET created_at = " + std::to_string(now_ms.count() - 10000) + " WHERE id = '" + run_id + "'");
  const std::string key = team::repository_resource_key(text("SELECT workspace_path FROM team_runs"));
  auto held = registry_->resource_locks.try_lock(key);
  ASSERT_TRUE(held.has_value());
  ASSERT_EQ(call("send_message", R"({"sessionId":")" + pair.lead +
                                     R"(","prompt":"Build the feature","skipContextEnrichment":true})")
                .status,
            200);
  const std::string blocked = "SELECT json_extract(payload_json, '$.reason') FROM team_events WHERE kind = 'wave_blocked'";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text(blocked) == "NULL" && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(text(blocked), "Timed out waiting for Team resource `" + key + "`");
  // A later try while the repository is still held (a tick, the lead's
  // turn ending) finds the budget spent and times out almost at once.
  const json::Value waited = metrics();
  EXPECT_GE(count(waited, "lockTimeouts"), 1U);
  EXPECT_EQ(count(waited, "lockAcquisitions"), 0U);
  EXPECT_GE(count(waited, "lockWaitMs"), 400U);
  EXPECT_LT(count(waited, "lockWaitMs"), 10000U) << "the budget, not the minute callers allow";
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events WHERE kind = 'wave_admitted'"), "0");

  held->unlock();
  ASSERT_EQ(call("team_set_paused", R"({"runId":")" + run_id + R"(","paused":false})").status, 200);
  const std::string admitted = "SELECT COUNT(*) FROM team_events WHERE kind = 'wave_admitted'";
  tick_until(run_id, [&] { return text(admitted) != "0"; });
  ASSERT_EQ(text(admitted), "1");
  const json::Value after = metrics();
  EXPECT_GE(count(after, "lockAcquisitions"), 1U);
  EXPECT_GE(count(after, "lockTimeouts"), count(waited, "lockTimeouts"));
}

// A verification that could not be prepared pauses the run; once the user
// has cleared the cause, unpausing asks for that verification again rather
// than leaving the run waiting for a request nobody sent.
TEST_F(TeamStartBridgeTest, UnpausingARunBlockedAtItsVerificationVerifiesTheWave) {
  const fs::path replies = sandbox_.home() / "codex-replies.jsonl";
  write_two_wave_replies(replies);
  qz::testing::ScopedEnv scripted{"FAKE_CODEX_REPLIES", replies.string()};
  const RegisteredPair pair = register_pair();
  ASSERT_FALSE(pair.worker.empty());
  const std::string& run_id = pair.run_id;
  sql("CREATE TRIGGER refuse_job BEFORE INSERT ON team_verification_jobs BEGIN SELECT RAISE(ABORT, 'job refused'); "
      "END");
  ASSERT_EQ(call("send_message", R"({"sessionId":")" + pair.lead +
                                     R"(","prompt":"Build the feature","skipContextEnrichment":true})")
                .status,
            200);
  const std::string blocked =
      "SELECT json_extract(payload_json, '$.reason') FROM team_events WHERE kind = 'verification_blocked'";
  tick_until(run_id, [&] { return text(blocked) != "NULL"; });
  ASSERT_THAT(text(blocked), HasSubstr("job refused"));

  sql("DROP TRIGGER refuse_job");
  ASSERT_EQ(call("team_set_paused", R"({"runId":")" + run_id + R"(","paused":false})").body, "null");
  const std::string verified =
      "SELECT COUNT(*) FROM team_events WHERE kind = 'wave_admitted' AND payload_json = '{\"wave\":1}'";
  tick_until(run_id, [&] { return text(verified) == "1"; });
  EXPECT_EQ(text(verified), "1")
      << text("SELECT group_concat(kind || ' ' || payload_json, char(10)) FROM (SELECT * FROM team_events ORDER BY "
              "rowid)");
  EXPECT_EQ(text("SELECT group_concat(state || ' ' || status) FROM team_verification_jobs"), "completed pass");
}

// After a restart only the rows are left: the resume rebuilds the run from
// them, re-attaches the visible lead, reopens the worker on its stored
// conversation and runs the run again; a second resume finds it live.
TEST_F(TeamStartBridgeTest, ResumeAfterARestartRebuildsTheRunFromItsRows) {
  const RegisteredPair pair = register_pair();
  ASSERT_FALSE(pair.worker.empty());
  // The member's message before the restart takes some number n.
  EXPECT_EQ(call("team_send_to_member", R"({"runId":")" + pair.run_id + R"(","sessionId":")" + pair.worker +
                                            R"(","text":"Before?"})")
                .body,
            "null");
  const std::string before = qz::testing::read_text_file(wire());
  const std::size_t header = before.rfind("[team #");
  ASSERT_NE(header, std::string::npos) << before;
  const std::uint64_t numbered = std::stoull(before.substr(header + 7));
  ASSERT_THAT(before.substr(header), StartsWith(fmt::format("[team #{} from:user re:question]\\nBefore?", numbered)));
  // The worker's answer ends that turn; the restart comes after it, as it
  // does on a quiet machine (a turn still open then would keep its slot).
  const auto settled_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (text("SELECT COUNT(*) FROM team_turn_ledger WHERE status = 'active'") != "0" &&
         std::chrono::steady_clock::now() < settled_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(text("SELECT COUNT(*) FROM team_turn_ledger WHERE status = 'active'"), "0");
  sql("UPDATE team_runs SET status = 'interrupted'");
  forget_live_run(pair);
  EXPECT_EQ(call("team_tick", R"({"runId":")" + pair.run_id + R"("})").body, "null");

  TestEventStream events(bridge_->port(), bridge_->token(), "main");
  auto resumed = call("team_resume", R"({"runId":")" + pair.run_id + R"("})");
  ASSERT_EQ(resumed.status, 200) << resumed.body;
  EXPECT_THAT(resumed.body, HasSubstr(R"("status":"running","mode":"strict")"));
  EXPECT_THAT(resumed.body, HasSubstr(R"("workers":[{"session":{"id":")" + pair.worker + R"(")"));
  EXPECT_TRUE(resumed.body.ends_with(R"(,"rebuilt":false}],"failures":[]})")) << resumed.body;
  EXPECT_EQ(text("SELECT status FROM team_runs"), "running");
  EXPECT_EQ(text("SELECT payload_json FROM team_events WHERE kind = 'run_resumed'"),
            R"({"resumedWorkers":1,"failedWorkers":0,"rebuiltWorkers":0})");
  bool published = false;
  while (auto frame = events.next_frame()) {
    if (frame->starts_with(R"(data: {"event":"team:state")") && frame->find(pair.worker) != std::string::npos) {
      published = true;
      break;
    }
  }
  EXPECT_TRUE(published);

  // The rebuilt run takes a member's message again through its binding.
  fs::remove(wire());
  auto sent = call("team_send_to_member", R"({"runId":")" + pair.run_id + R"(","sessionId":")" + pair.worker +
                                              R"(","text":"Still there?"})");
  EXPECT_EQ(sent.body, "null");
  // Numbering goes on from where the run stopped.
  EXPECT_THAT(qz::testing::read_text_file(wire()),
              HasSubstr(fmt::format("[team #{} from:user re:question]\\nStill there?", numbered + 1)));

  // The interface reads the rebuilt run: its state, its turns, its figures.
  auto live = call("team_get_state", R"({"runId":")" + pair.run_id + R"("})");
  EXPECT_THAT(live.body, StartsWith(R"({"runId":")" + pair.run_id + R"(","leadSessionId":")" + pair.lead));
  auto turns = call("team_list_turns", R"({"runId":")" + pair.run_id + R"("})");
  EXPECT_THAT(turns.body, HasSubstr(R"("sessionId":")" + pair.worker + R"(","providerTurnId":"root")"));
  EXPECT_THAT(call("team_get_p1_metrics", R"({"runId":")" + pair.run_id + R"("})").body,
              StartsWith(R"({"runId":")" + pair.run_id + R"(","totalTurns":)"));
  EXPECT_THAT(call("team_get_p2_metrics", R"({"runId":")" + pair.run_id + R"("})").body,
              StartsWith(R"({"runId":")" + pair.run_id + R"(",)"));

  auto again = call("team_resume", R"({"runId":")" + pair.run_id + R"("})");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_THAT(again.body, HasSubstr(R"("workers":[{"session":{"id":")" + pair.worker + R"(")"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_events WHERE kind = 'run_resumed'"), "1");
}

// A stopped run can no longer be resumed; it completes from what it left,
// its members unbound, and its lead starts a new run.
TEST_F(TeamStartBridgeTest, StoppedRunCompletesAndItsLeadStartsAnew) {
  const RegisteredPair pair = register_pair();
  ASSERT_FALSE(pair.worker.empty());
  auto stopped = call("team_stop_all", R"({"runId":")" + pair.run_id + R"("})");
  ASSERT_EQ(stopped.status, 200) << stopped.body;
  EXPECT_EQ(text("SELECT group_concat(kind, ' ') FROM (SELECT kind FROM team_events WHERE kind IN ('stop_all', "
                 "'member_force_stopped', 'stop_zero_orphan_proven') ORDER BY kind)"),
            "member_force_stopped stop_all stop_zero_orphan_proven");
  EXPECT_EQ(call("team_resume", R"({"runId":")" + pair.run_id + R"("})").body,
            "\"Team run " + pair.run_id + " admission is closed; Stop/budget teardown cannot respawn workers\"");

  auto completed = call("team_complete_run", R"({"runId":")" + pair.run_id + R"("})");
  ASSERT_EQ(completed.status, 200) << completed.body;
  EXPECT_EQ(text("SELECT status FROM team_runs"), "completed");
  EXPECT_EQ(text("SELECT COUNT(*) FROM sessions WHERE team_run_id IS NOT NULL"), "0");

  auto again = call("team_start", start_request(pair.lead, 2, "strict"));
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_THAT(again.body, Not(HasSubstr(pair.run_id)));
  EXPECT_EQ(text("SELECT COUNT(*) FROM team_runs WHERE status = 'running'"), "1");
}

// Stop all interrupts every member at once: a lead whose agent never
// answers its interrupt does not hold the worker's back until the lead's
// interrupt gives up, five seconds on; only the lead is logged as timed out.
TEST_F(TeamStartBridgeTest, StopAllInterruptsEveryMemberAtOnce) {
  qz::testing::ScopedEnv deaf{"FAKE_CODEX_DEAF_TURN", "Never stop"};
  qz::testing::ScopedEnv held{"FAKE_CODEX_HOLD_TURN", "Hold on"};
  log::testing::CaptureLogs logs(log::Level::kWarn);
  const RegisteredPair pair = register_pair();
  ASSERT_FALSE(pair.worker.empty());
  for (const auto& [member, prompt] : {std::pair{pair.lead, "Never stop"}, std::pair{pair.worker, "Hold on"}}) {
    auto sent = call("team_send_to_member", R"({"runId":")" + pair.run_id + R"(","sessionId":")" + member +
                                                R"(","text":")" + prompt + R"("})");
    ASSERT_EQ(sent.body, "null");
  }
  const auto count = [&](std::string_view what) {
    const std::string wire_text = qz::testing::read_text_file(wire());
    std::size_t found = 0;
    for (auto at = wire_text.find(what); at != std::string::npos; at = wire_text.find(what, at + 1)) ++found;
    return found;
  };
  ASSERT_TRUE(qz::testing::eventually([&] { return count("\"method\":\"turn/start\"") >= 2; }));

  (void)call("team_stop_all", R"({"runId":")" + pair.run_id + R"("})");
  ASSERT_TRUE(qz::testing::eventually([&] { return count("\"method\":\"turn/interrupt\"") >= 2; }))
      << qz::testing::read_text_file(wire());
  ASSERT_EQ(count("\"method\":\"turn/interrupt\""), 2u) << qz::testing::read_text_file(wire());
  // Awaited one after the other, the worker's interrupt would have gone out
  // only once the lead's limit had passed, and timed out at once with it.
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "interrupt timed out for " + pair.lead));
  EXPECT_FALSE(logs.contains(log::Level::kWarn, "interrupt timed out for " + pair.worker));
}

}  // namespace
}  // namespace qz::lib::team_start_bridge_test
