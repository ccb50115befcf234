// Readers of the team, duo and recall tables, and the shared list-row mappers.
#include "core/json/json_error.hpp"
#include "storage/query/query.hpp"
#include "storage/records/agent_evidence_availability.hpp"
#include "storage/records/duo_recall_readers.hpp"
#include "storage/records/list_row_mappers.hpp"
#include "storage/records/records_test_support.hpp"
#include "storage/records/team_run_readers.hpp"
#include "storage/records/team_turn_readers.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

// A records file already holding three runs that differ in what surrounds them. 'run' is draining
// and has a control row, events and two sessions; 'done' is completed and shares its lead; 'bare'
// is running but has no control row, events or sessions. Tests read 'bare' to see what a reader
// answers when the run exists and its dependent rows do not.
struct TeamFile : RecordsFile {
  TeamFile() {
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
  // Runs a void body on one connection of the file. ASSERT macros need an enclosing function that
  // returns void, which with_connection's callback is not, so the body is called inside that
  // callback and success is returned for it. A failed ASSERT in the body leaves only the body: the
  // calling test carries on with its next statement.
  template <class F>
  void on_connection(F&& body) {
    ASSERT_THAT(db.with_connection([&](Connection& c) -> Result<void> {
      body(c);
      return {};
    }),
                IsOk());
  }
};

TEST(TeamRunReaders, ValuesAbsentRowsAndAlwaysPresentAggregates) {
  TeamFile file;
  file.on_connection([](Connection& c) {
    // Both 'run' and 'done' belong to this lead. A draining run still counts as active and a
    // completed one does not, so the answer is 'run'.
    EXPECT_THAT(find_active_team_run_for_lead(c, "lead"), HasValue(std::optional<std::string>("run")));
    EXPECT_THAT(find_active_team_run_for_lead(c, "nobody"), HasValue(std::nullopt));
    EXPECT_THAT(read_team_run_status(c, "done"), HasValue(std::optional<std::string>("completed")));
    // 10 is the created_at of the seeded run; the second part has no value yet.
    EXPECT_THAT(read_team_run_epoch(c, "run"), HasValue(std::optional<TeamRunEpoch>({10, std::nullopt})));
    // Two kinds of absence are kept apart here. The session 'solo' exists with NULL team columns
    // and gives a present but default SessionTeamInfo, while the unknown id 'nope' gives no value
    // at all. A caller that merges them can no longer tell an unbound session from a missing one.
    EXPECT_THAT(read_session_team_info(c, "solo"), HasValue(std::optional<SessionTeamInfo>(SessionTeamInfo{})));
    EXPECT_THAT(read_session_team_info(c, "nope"), HasValue(std::nullopt));
    // Two sessions are bound to 'run', but the one with the role 'lead' is not a worker, so the
    // count is 1.
    EXPECT_THAT(count_team_worker_sessions(c, "run"), HasValue(1));
    EXPECT_THAT(count_team_worker_sessions(c, "bare"), HasValue(0));
    EXPECT_THAT(team_run_registered_exists(c, "run"), HasValue(false));
    // Two abort claims are stored for the run. The reader answers whether one exists, so the
    // duplicate changes nothing.
    EXPECT_THAT(team_run_abort_claim_exists(c, "run"), HasValue(true));
    EXPECT_THAT(team_event_row_present(c, "run", TeamRunEvent::kAbortClaimed), HasValue(true));
    EXPECT_THAT(team_event_row_present(c, "run", TeamRunEvent::kRegistered), HasValue(false));
    // The result wraps an optional: the first ASSERT covers a failed query, the second a missing
    // row. Both must hold before the double dereference below.
    auto control = read_team_run_control_row(c, "run");
    ASSERT_THAT(control, IsOk());
    ASSERT_TRUE(control->has_value());
    // The seed sets neither of these columns. One reads back as an empty optional and the other as
    // the text of an empty JSON array, so the two kinds of unset column need different handling.
    EXPECT_EQ((*control)->base_head, std::nullopt);
    EXPECT_EQ((*control)->active_turns_json, "[]");
    // The pair is put together from two tables: 'open' belongs to the control row, which the seed
    // leaves at its initial state, and 'draining' is the status in team_runs.
    EXPECT_THAT(read_team_admission_and_status(c, "run"),
                HasValue(std::optional<std::pair<std::string, std::string>>({"open", "draining"})));
    // A run without a control row: no row, and false from the EXISTS reader.
    EXPECT_THAT(read_team_run_control_row(c, "bare"), HasValue(std::nullopt));
    // 'bare' has a status of 'running', yet the pair is absent as a whole, because its control
    // half does not exist. No half-filled pair is returned.
    EXPECT_THAT(read_team_admission_and_status(c, "bare"), HasValue(std::nullopt));
    EXPECT_THAT(read_team_cancellation_epoch(c, "bare"), HasValue(std::nullopt));
    EXPECT_THAT(team_run_control_exists(c, "bare"), HasValue(false));
    EXPECT_THAT(read_team_base_generation(c, "run"), HasValue(std::optional<std::uint64_t>(4)));
  });
  // A generation is treated more strictly than a counter. The negative value is neither clamped to
  // 0 nor wrapped into a large unsigned number but reported as an error naming the column, so a
  // bad generation cannot pass for a real one.
  file.sql("UPDATE team_run_control SET base_generation = -1");
  file.on_connection([](Connection& c) {
    auto generation = read_team_base_generation(c, "run");
    ASSERT_FALSE(generation.has_value());
    EXPECT_EQ(generation.error().message, "Integer -1 out of range at index: 0, name: base_generation");
  });
}

// Reads one ledger through several readers that each choose different rows from it. The turns t1
// to t4 differ in provider turn id, status, rework flag and in which token columns are NULL, so an
// expected total shows which rows and columns went into it.
TEST(TeamTurnReaders, AttributionLeasesAndMetrics) {
  TeamFile file;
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
  // All the reads share one connection and change nothing, so their order is free apart from each
  // ASSERT that guards a dereference after it.
  file.on_connection([](Connection& c) {
    auto root = read_root_turn_attribution(c, "run", "w1");
    ASSERT_THAT(root, IsOk());
    ASSERT_TRUE(root->has_value());
    // t1 and t2 both have the provider turn id 'root'; t2 started later (2 against 1), so its
    // task-b wins. t3 and t4 started later still, but their ids are c1 and c2, so they are not
    // candidates.
    EXPECT_EQ((*root)->task_id, "task-b");
    EXPECT_EQ(read_member_role_attribution(c, "run", "w1").member_role, "worker");
    // The member row for this session spells its role 'Lead' with a capital, and the answer is the
    // attribution with 'unknown' in each text field and 0 for the number. This reader returns a
    // plain value, so a caller gets placeholders here and has no error to check.
    EXPECT_EQ(read_member_role_attribution(c, "run", "lead"),
              (TeamTurnAttribution{"unknown", "unknown", 0, "unknown", "unknown", "unknown"}));
    // The last argument is the assignment generation, 2. The 4 in the answer is the other number
    // of the lease, its base generation, so the two must not be swapped.
    EXPECT_THAT(read_team_write_lease_state(c, "run", "w1", 2),
                HasValue(std::optional<std::pair<std::uint64_t, std::string>>({4, "validated"})));
    // The number is 2 to the power 63, one above the largest signed 64-bit integer, which is the
    // widest integer SQLite stores. The reader fails instead of looking up a wrapped negative
    // generation.
    EXPECT_FALSE(read_team_write_lease(c, "run", "w1", 9223372036854775808ULL).has_value());
    // Two tasks in total, of which one is 'done'. A run without tasks gives zeros, not an absent
    // value.
    EXPECT_THAT(count_team_tasks_done(c, "run"), HasValue(TeamTaskCounts{2, 1}));
    EXPECT_THAT(count_team_tasks_done(c, "bare"), HasValue(TeamTaskCounts{0, 0}));
    // The 25 is (10 + 5) from t1, (1 + 1 + 1) from t2 and 7 from t4. NULL token columns add
    // nothing, and the tokens of the turn whose dispatch failed are included.
    EXPECT_THAT(sum_team_usage_totals(c, "run"), HasValue(TeamUsageTotals{3, 25, 1}));
    // The same 25 appears here beside a separate 9, the provider-reported figure of t2. The two
    // are kept apart: adding them, or putting 9 in place of the 3 tokens counted for t2, would
    // give another total. The leading 4 is the number of ledger rows of the run.
    EXPECT_THAT(sum_team_turn_metrics(c, "run"), HasValue(TeamTurnMetricTotals{4, 3, 1, 1, 25, 9, 3}));
    // SQL's SUM over no rows is NULL, but the reader still answers with a full set of default
    // totals, so callers need no branch for a run without turns.
    EXPECT_THAT(sum_team_turn_metrics(c, "bare"), HasValue(TeamTurnMetricTotals{}));
    // The stored wait of -5 is clamped to 0 and the 3 is passed on unchanged. Unlike the totals
    // above, this is a lookup of one row, so a run without counters gives an empty optional.
    auto counters = read_team_runtime_counters(c, "run");
    ASSERT_THAT(counters, IsOk());
    EXPECT_EQ((*counters)->lock_wait_ms, 0U);
    EXPECT_EQ((*counters)->lock_acquisitions, 3U);
    EXPECT_THAT(read_team_runtime_counters(c, "bare"), HasValue(std::nullopt));
  });
}

// The readers take a bare connection, so they share one callback, while the message builders and
// the provider check need no database and run after it. The rows go in parents first: vaults
// before notes, and notes before the harvest that refers to note 1.
TEST(DuoRecallReaders, LatestSnapshotCountsAndPayloadTexts) {
  RecordsFile file;
  file.sql(R"sql(
    INSERT INTO duo_runs (id, primary_session_id, duo_session_id, project_path, status, config_json, created_at)
      VALUES ('duo', 'a', 'b', '/p', 'running', '{}', 1);
    INSERT INTO duo_analyst_snapshots (id, run_id, ts, narrative, metrics_json, series_json) VALUES
      ('a', 'duo', 5, 'n', '{}', '[]'), ('b', 'duo', 5, 'n', '{}', '[]'), ('c', 'duo', 4, 'n', '{}', '[]');
    INSERT INTO recall_vaults (id, project_path, vault_path, is_meta, created_at) VALUES (1, '/p', '/v', 0, 't'),
      (2, '/p', '/m', 1, 't'), (3, '/meta-only', '/m2', 1, 't');
    INSERT INTO recall_notes (vault_id, note_id, type, title, discovered_at, last_verified_at, file_path, body_hash)
      VALUES (1, 'n1', 'fact', 't', 'd', 'd', 'f', 'h'), (2, 'n2', 'fact', 't', 'd', 'd', 'f', 'h'),
             (3, 'n3', 'fact', 't', 'd', 'd', 'f', 'h');
    INSERT INTO recall_harvests (project_path, occurred_at, note_id) VALUES ('/p', 't', NULL), ('/p', 't', 1);
  )sql");
  auto done = file.db.with_connection([](Connection& c) -> Result<void> {
    auto latest = read_latest_duo_analyst_snapshot(c, "duo");
    EXPECT_TRUE(latest.has_value() && latest->has_value() && (*latest)->id == "b");
    // An unknown run is a success with an empty optional, not an error.
    EXPECT_THAT(read_latest_duo_analyst_snapshot(c, "none"), HasValue(std::nullopt));
    EXPECT_THAT(read_recall_note_count(c, "/p"), HasValue(1));
    // This project's only note lies in a meta-vault, so the count is 0 although a note exists.
    EXPECT_THAT(read_recall_note_count(c, "/meta-only"), HasValue(0));
    EXPECT_THAT(read_recall_harvest_count(c, "/p"), HasValue(2));
    return {};
  });
  EXPECT_THAT(done, IsOk());
  const auto error = json::JsonError::data("missing field `revision`");
  EXPECT_EQ(malformed_stored_merge_run_error("r1", error).display(),
            db_error("Invalid merge integration run: stored run r1 payload is malformed: missing field `revision`"));
  EXPECT_EQ(malformed_merge_run_payload_error(error).display(),
            db_error("Invalid merge integration run: payload object is malformed: missing field `revision`"));
  // The flag alone decides. The refusal is compared as bare text, without the db_error wrapping
  // that the two messages above have.
  EXPECT_THAT(check_agent_provider_available(false), HasError("agent learning is disabled"));
  EXPECT_THAT(check_agent_provider_available(true), IsOk());
}

// The first pass checks how odd but readable values are mapped, the second how each kind of
// listing treats a value it cannot read. The same tables serve both, so the damage is done only
// once the first pass is over.
TEST(ListRowMappers, StrictAndLenientListingsAndClampedCounts) {
  RecordsFile file;
  file.sql(R"sql(
    INSERT INTO team_runs (id, lead_session_id, project_path, workspace_path, multiplier, status, created_at) VALUES
      ('run', 'lead', '/p', '/p', 3, 'running', 1);
    INSERT INTO team_usage_ledger (run_id, session_id, input_tokens, fast_mode, updated_at) VALUES
      ('run', 'a', -4, NULL, 1), ('run', 'b', 3, 0, 1), ('run', 'c', 3, 2, 1);
    INSERT INTO recall_enrichments (project_path, occurred_at, notes_injected) VALUES ('/p', '1', 'x'), ('/p', '2', 'y');
    INSERT INTO team_economic_benchmarks (id, cohort_id, workload_fingerprint, committed_diff_fingerprint, multiplier,
        workload_shape, accepted_criteria, total_criteria, elapsed_ms, model_turns, known_tokens, created_at) VALUES
      ('b1', 'c', 'w', 'd', 3, 'serial', 1, 2, 3, 4, 5, 6);
  )sql");
  auto done = file.db.with_connection([](Connection& c) -> Result<void> {
    // The trailing argument is bound to ?1. The mapper reads by position, so the SELECT list has
    // to keep the order it expects.
    auto usage = query_list(c,
                            "SELECT run_id, session_id, input_tokens, output_tokens, reasoning_tokens, "
                            "cached_input_tokens, observed_turns, model, effort, fast_mode, updated_at FROM "
                            "team_usage_ledger WHERE run_id = ?1 ORDER BY session_id ASC",
                            ListSentences{"Prepare Team usage failed: ", "Query Team usage failed: ", ""},
                            map_team_usage_ledger_row, std::string_view("run"));
    EXPECT_TRUE(usage.has_value());
    // The guard replaces an ASSERT, which this callback cannot use, and keeps the indexing below
    // away from a failed result. Rows 0, 1 and 2 are sessions a, b and c because of the ORDER BY.
    if (usage.has_value()) {
      EXPECT_EQ((*usage)[0].input_tokens, 0U);
      EXPECT_EQ((*usage)[0].fast_mode, std::nullopt);
      EXPECT_EQ((*usage)[1].fast_mode, std::optional<bool>(false));
      EXPECT_EQ((*usage)[2].fast_mode, std::optional<bool>(true));
    }
    auto benchmark = query_list(c,
                                "SELECT id, cohort_id, workload_fingerprint, committed_diff_fingerprint, "
                                "multiplier, workload_shape, accepted_criteria, total_criteria, elapsed_ms, "
                                "model_turns, known_tokens, unknown_usage_turns, duplicate_full_suites, "
                                "verification_runs, verification_cache_hits, credits_spent, created_at FROM "
                                "team_economic_benchmarks",
                                kCommonListSentences, map_team_economic_benchmark_row);
    EXPECT_TRUE(benchmark.has_value() && benchmark->size() == 1 &&
                benchmark->front().workload_shape == WorkloadShape::kSerial);
    return {};
  });
  // Fatal on purpose: the checks after the updates mean little if the untouched rows could not be
  // listed.
  ASSERT_THAT(done, IsOk());
  file.sql(
      "UPDATE team_usage_ledger SET model = X'00' WHERE session_id = 'b';"
      "UPDATE recall_enrichments SET notes_injected = X'00' WHERE occurred_at = '1';");
  auto after = file.db.with_connection([](Connection& c) -> Result<void> {
    auto usage = query_list(c,
                            "SELECT run_id, session_id, input_tokens, output_tokens, reasoning_tokens, "
                            "cached_input_tokens, observed_turns, model, effort, fast_mode, updated_at FROM "
                            "team_usage_ledger ORDER BY session_id ASC",
                            kCommonListSentences, map_team_usage_ledger_row);
    EXPECT_THAT(usage, HasError(db_error("Team usage row failed: Invalid column type Blob at index: 7, name: model")));
    // The bound values follow the placeholders, the project path for ?1 and 10 for ?2. The limit
    // is well above the two stored rows, so the single row in the result comes from skipping the
    // unreadable one and not from the limit.
    auto enrichments = query_list_lenient(c,
                                          "SELECT occurred_at, user_prompt_summary, notes_injected, brief_tokens, "
                                          "model_used, cost_usd FROM recall_enrichments WHERE project_path = ?1 ORDER "
                                          "BY occurred_at DESC LIMIT ?2",
                                          kCommonListSentences, map_recall_enrichment_row, std::string_view("/p"), 10);
    EXPECT_TRUE(enrichments.has_value() && enrichments->size() == 1 && enrichments->front().occurred_at == "2");
    return {};
  });
  EXPECT_THAT(after, IsOk());
}

}  // namespace
}  // namespace qz::storage
