// Readers of the Team tables on the caller's connection.
#include "storage/query/query.hpp"
#include "storage/records/team_runs.hpp"
#include "support/records_file.hpp"
#include "team/store/team_run_readers.hpp"
#include "team/store/team_turn_readers.hpp"

namespace qz::team {
namespace {

using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::qz::testing::RecordsFile;

// Fixture shared by both tests. The lead has two runs, one draining and one completed, so a lookup
// by lead must choose by status. The run named bare has neither control row nor events, which
// gives the readers an existing run with nothing attached.
struct TeamFile : RecordsFile {
  TeamFile() {
    // Columns left out here, such as the admission state and the active turns, are read back later
    // as "open" and "[]", so those expectations rest on defaults and not on inserted values. The
    // abort claim is stored twice on purpose, so an existence reader has to cope with duplicates.
    sql(R"sql(
      INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, status, created_at) VALUES
        ('run', 'lead', '/p', '/p', 3, 'draining', 10), ('done', 'lead', '/p', '/p', 3, 'completed', 5),
        ('bare', 'other-lead', '/p', '/p', 1, 'running', 7);
      INSERT INTO team_run_control (run_id, base_generation, created_at, updated_at) VALUES ('run', 4, 1, 2);
      INSERT INTO team_events (id, run_id, ts, kind) VALUES ('e1', 'run', 1, 'run_abort_claimed'),
        ('e2', 'run', 2, 'run_abort_claimed');
      INSERT INTO sessions (id, name, project_path, created_at, team_run_id, team_role) VALUES
        ('lead', 'n', '/p', 'c', 'run', 'lead'), ('w1', 'n', '/p', 'c', 'run', 'worker'),
        ('solo', 'n', '/p', 'c', NULL, NULL);
    )sql");
  }
  // Runs the checks on the connection that with_connection lends out. The body returns nothing, as
  // the gtest ASSERT macros require, so a failed ASSERT inside it leaves just the body: the
  // wrapper still reports success and the calling test goes on after this call.
  template <class F>
  void on_connection(F&& body) {
    ASSERT_THAT(db.with_connection([&](storage::Connection& c) -> Result<void> {
      body(c);
      return {};
    }),
                IsOk());
  }
};

TEST(TeamRunReaders, ValuesAbsentRowsAndAlwaysPresentAggregates) {
  TeamFile file;
  file.on_connection([](storage::Connection& c) {
    // A draining run still counts as active, while the completed run of the same lead is passed
    // over.
    EXPECT_THAT(find_active_team_run_for_lead(c, "lead"), HasValue(std::optional<std::string>("run")));
    EXPECT_THAT(find_active_team_run_for_lead(c, "nobody"), HasValue(std::nullopt));
    EXPECT_THAT(read_team_run_status(c, "done"), HasValue(std::optional<std::string>("completed")));
    // The 10 is created_at from team_runs; the control row of the same run holds 1.
    EXPECT_THAT(read_team_run_epoch(c, "run"), HasValue(std::optional<TeamRunEpoch>({10, std::nullopt})));
    // An existing session outside a team gives a present but default info, whereas an unknown
    // session gives no value. Callers can tell the two apart.
    EXPECT_THAT(storage::read_session_team_info(c, "solo"),
                HasValue(std::optional<storage::SessionTeamInfo>(storage::SessionTeamInfo{})));
    EXPECT_THAT(storage::read_session_team_info(c, "nope"), HasValue(std::nullopt));
    // Two sessions belong to this run, but the lead is not counted, which leaves w1.
    EXPECT_THAT(count_team_worker_sessions(c, "run"), HasValue(1));
    EXPECT_THAT(count_team_worker_sessions(c, "bare"), HasValue(0));
    EXPECT_THAT(team_run_registered_exists(c, "run"), HasValue(false));
    EXPECT_THAT(team_run_abort_claim_exists(c, "run"), HasValue(true));
    EXPECT_THAT(team_event_row_present(c, "run", TeamRunEvent::kAbortClaimed), HasValue(true));
    EXPECT_THAT(team_event_row_present(c, "run", TeamRunEvent::kRegistered), HasValue(false));
    auto control = read_team_run_control_row(c, "run");
    ASSERT_THAT(control, IsOk());
    ASSERT_TRUE(control->has_value());
    EXPECT_EQ((*control)->base_head, std::nullopt);
    EXPECT_EQ((*control)->active_turns_json, "[]");
    EXPECT_THAT(read_team_admission_and_status(c, "run"),
                HasValue(std::optional<std::pair<std::string, std::string>>({"open", "draining"})));
    // A run without a control row: no row, and false from the EXISTS reader.
    EXPECT_THAT(read_team_run_control_row(c, "bare"), HasValue(std::nullopt));
    EXPECT_THAT(read_team_admission_and_status(c, "bare"), HasValue(std::nullopt));
    EXPECT_THAT(read_team_cancellation_epoch(c, "bare"), HasValue(std::nullopt));
    EXPECT_THAT(team_run_control_exists(c, "bare"), HasValue(false));
    EXPECT_THAT(read_team_base_generation(c, "run"), HasValue(std::optional<std::uint64_t>(4)));
  });
  // The column is signed in storage but read as unsigned, so -1 must come back as an error that
  // names the column, not wrap round to a huge generation.
  file.sql("UPDATE team_run_control SET base_generation = -1");
  file.on_connection([](storage::Connection& c) {
    auto generation = read_team_base_generation(c, "run");
    ASSERT_FALSE(generation.has_value());
    EXPECT_EQ(generation.error().message, "Integer -1 out of range at index: 0, name: base_generation");
  });
}

TEST(TeamTurnReaders, AttributionLeasesAndMetrics) {
  TeamFile file;
  // The four turns differ in what the sums must separate: t2 is rework and has a provider figure,
  // t3 has no token counts and an unknown role, and t4 failed at dispatch yet carries 7 input
  // tokens.
  file.sql(R"sql(
    INSERT INTO team_turn_ledger (id, run_id, session_id, provider_turn_id, member_role, task_id, turn_kind, model,
        effort, mode, status, rework, input_tokens, output_tokens, reasoning_tokens, provider_reported_tokens,
        started_at) VALUES
      ('t1', 'run', 'w1', 'root', 'worker', 'task-a', 'work', 'gpt', 'high', 'build', 'completed', 0, 10, 5, NULL, NULL, 1),
      ('t2', 'run', 'w1', 'root', 'worker', 'task-b', 'work', 'gpt', 'high', 'build', 'completed', 1, 1, 1, 1, 9, 2),
      ('t3', 'run', 'w1', 'c1', 'unknown', '', 'work', 'gpt', 'high', 'build', 'completed', 0, NULL, NULL, NULL, NULL, 3),
      ('t4', 'run', 'w1', 'c2', 'worker', 'x', 'work', 'gpt', 'high', 'build', 'dispatch_failed', 0, 7, NULL, NULL, NULL, 4);
    INSERT INTO team_members (id, run_id, session_id, slot, role, status, created_at) VALUES
      ('m1', 'run', 'w1', 1, 'worker', 'idle', 1), ('m2', 'run', 'lead', 0, 'Lead', 'idle', 1);
    INSERT INTO team_write_leases (run_id, session_id, assignment_generation, base_generation, state) VALUES
      ('run', 'w1', 2, 4, 'validated');
    INSERT INTO team_tasks (id, run_id, label, title, status, created_at, updated_at) VALUES
      ('a', 'run', 'A', 't', 'done', 1, 1), ('b', 'run', 'B', 't', 'todo', 1, 1);
    INSERT INTO team_runtime_metrics (run_id, lock_wait_ms, lock_acquisitions, updated_at) VALUES ('run', -5, 3, 1);
  )sql");
  file.on_connection([](storage::Connection& c) {
    auto root = read_root_turn_attribution(c, "run", "w1");
    ASSERT_THAT(root, IsOk());
    ASSERT_TRUE(root->has_value());
    // Both t1 and t2 match the root turn of w1; the one that started later, t2, supplies the task.
    EXPECT_EQ((*root)->task_id, "task-b");
    EXPECT_EQ(read_member_role_attribution(c, "run", "w1").member_role, "worker");
    // The lead has a member row but no turn. Its stored role 'Lead' is not passed through as it
    // stands; the result falls back to "unknown".
    EXPECT_EQ(read_member_role_attribution(c, "run", "lead"),
              (TeamTurnAttribution{"unknown", "unknown", 0, "unknown", "unknown", "unknown"}));
    EXPECT_THAT(read_team_write_lease_state(c, "run", "w1", 2),
                HasValue(std::optional<std::pair<std::uint64_t, std::string>>({4, "validated"})));
    // This generation is 2^63, one more than a signed 64-bit SQLite integer can hold, so the
    // reader has to yield no value.
    EXPECT_FALSE(read_team_write_lease(c, "run", "w1", 9223372036854775808ULL).has_value());
    EXPECT_THAT(count_team_tasks_done(c, "run"), HasValue(TeamTaskCounts{2, 1}));
    EXPECT_THAT(count_team_tasks_done(c, "bare"), HasValue(TeamTaskCounts{0, 0}));
    // Known tokens are 15 from t1, 3 from t2 and 7 from t4, which makes 25. The NULL columns add
    // nothing, and the failed dispatch still contributes.
    EXPECT_THAT(sum_team_usage_totals(c, "run"), HasValue(TeamUsageTotals{3, 25, 1}));
    // Four turns, of which t3 lacks both identity and usage. The provider's 9 is kept apart from
    // the 25, and the rework share is the 3 tokens of t2.
    EXPECT_THAT(sum_team_turn_metrics(c, "run"), HasValue(TeamTurnMetricTotals{4, 3, 1, 1, 25, 9, 3}));
    EXPECT_THAT(sum_team_turn_metrics(c, "bare"), HasValue(TeamTurnMetricTotals{}));
    auto counters = read_team_runtime_counters(c, "run");
    ASSERT_THAT(counters, IsOk());
    // The stored wait of -5 is read as 0, unlike the negative base generation, which is an error.
    EXPECT_EQ((*counters)->lock_wait_ms, 0U);
    EXPECT_EQ((*counters)->lock_acquisitions, 3U);
    EXPECT_THAT(read_team_runtime_counters(c, "bare"), HasValue(std::nullopt));
  });
}

}  // namespace
}  // namespace qz::team
