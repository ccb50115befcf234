// Readers of the duo and recall tables, and the shared list-row mappers.
#include "core/json/json_error.hpp"
#include "storage/query/query.hpp"
#include "storage/records/duo_recall_readers.hpp"
#include "storage/records/list_row_mappers.hpp"
#include "storage/records/records_test_support.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

// Each seeded row tempts a reader towards a wrong answer, and the two error builders are then
// checked on text alone. Vault 1 of /p is ordinary and vault 2 is a meta-vault (is_meta = 1),
// while /meta-only has nothing but a meta-vault; the note counts turn on that split.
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
  // The callback returns Result<void>, so it keeps to EXPECT: an ASSERT expands to a bare return,
  // which does not compile in a lambda that must return a value.
  auto done = file.db.with_connection([](Connection& c) -> Result<void> {
    auto latest = read_latest_duo_analyst_snapshot(c, "duo");
    // Snapshots a and b share ts 5 and c has ts 4, so c loses on time and b wins the tie. The
    // outer has_value says the query worked and the inner one that a row was found; && stops
    // before the dereference if either is missing.
    EXPECT_TRUE(latest.has_value() && latest->has_value() && (*latest)->id == "b");
    EXPECT_THAT(read_latest_duo_analyst_snapshot(c, "none"), HasValue(std::nullopt));
    // n1 sits in the ordinary vault and n2 in the meta-vault of the same project, so the count is
    // 1 rather than 2.
    EXPECT_THAT(read_recall_note_count(c, "/p"), HasValue(1));
    EXPECT_THAT(read_recall_note_count(c, "/meta-only"), HasValue(0));
    // Both harvests count, the one whose note_id is NULL as well as the one that points at note 1.
    EXPECT_THAT(read_recall_harvest_count(c, "/p"), HasValue(2));
    return {};
  });
  EXPECT_THAT(done, IsOk());
  // One JSON error feeds both builders, which keep its text at the end of theirs; the stored-run
  // form also carries the run id r1.
  const auto error = json::JsonError::data("missing field `revision`");
  EXPECT_EQ(malformed_stored_merge_run_error("r1", error).display(),
            db_error("Invalid merge integration run: stored run r1 payload is malformed: missing field `revision`"));
  EXPECT_EQ(malformed_merge_run_payload_error(error).display(),
            db_error("Invalid merge integration run: payload object is malformed: missing field `revision`"));
}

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
    auto usage = query_list(c,
                            "SELECT run_id, session_id, input_tokens, output_tokens, reasoning_tokens, "
                            "cached_input_tokens, observed_turns, model, effort, fast_mode, updated_at FROM "
                            "team_usage_ledger WHERE run_id = ?1 ORDER BY session_id ASC",
                            ListSentences{"Prepare Team usage failed: ", "Query Team usage failed: ", ""},
                            map_team_usage_ledger_row, std::string_view("run"));
    EXPECT_TRUE(usage.has_value());
    if (usage.has_value()) {
      // The stored value is -4; the unsigned field gets 0 instead of a huge wrapped number.
      EXPECT_EQ((*usage)[0].input_tokens, 0U);
      // Sessions a, b and c hold NULL, 0 and 2: NULL stays unset, 0 is false, and a non-zero value
      // such as 2 is true.
      EXPECT_EQ((*usage)[0].fast_mode, std::nullopt);
      EXPECT_EQ((*usage)[1].fast_mode, std::optional<bool>(false));
      EXPECT_EQ((*usage)[2].fast_mode, std::optional<bool>(true));
    }
    // The insert names twelve of these seventeen columns, so the other five, such as
    // credits_spent, reach the mapper as the schema fills them in. The text 'serial' must come out
    // as the enum value.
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
  ASSERT_THAT(done, IsOk());
  // SQLite does not convert a blob to suit a text column, so these updates leave values of the
  // wrong type for the mappers to meet.
  file.sql(
      "UPDATE team_usage_ledger SET model = X'00' WHERE session_id = 'b';"
      "UPDATE recall_enrichments SET notes_injected = X'00' WHERE occurred_at = '1';");
  auto after = file.db.with_connection([](Connection& c) -> Result<void> {
    // Row a still maps, but b does not, and the strict listing gives up the whole result for it.
    // Columns are numbered from 0 in SELECT order (run_id 0, session_id 1, input_tokens 2 and on
    // to model 7), so reordering the SELECT would change the mapping and the expected text.
    auto usage = query_list(c,
                            "SELECT run_id, session_id, input_tokens, output_tokens, reasoning_tokens, "
                            "cached_input_tokens, observed_turns, model, effort, fast_mode, updated_at FROM "
                            "team_usage_ledger ORDER BY session_id ASC",
                            kCommonListSentences, map_team_usage_ledger_row);
    EXPECT_THAT(usage, HasError(db_error("Team usage row failed: Invalid column type Blob at index: 7, name: model")));
    // The lenient form drops the row it cannot map and keeps the rest: '2' comes first in
    // descending order and survives, '1' is skipped.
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
