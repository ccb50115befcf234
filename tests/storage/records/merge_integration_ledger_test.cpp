/*
 * Tests the ledger of merge integration runs, where each row holds a run twice: as checked columns
 * and as a JSON payload. Helpers insert rows whose two halves agree, and tests then list, dismiss
 * or release them, or break one half to see it refused. Dismissal and release both take the
 * revision the caller last saw, and a release raises it, so later calls must use the new number. A
 * run has to be finished before it can be dismissed, and releasing an active one is a way to get
 * there.
 */
#include "storage/records/merge_integration_ledger.hpp"

#include <fmt/format.h>

#include <chrono>
#include <string>

#include "core/json/codec.hpp"
#include "core/time/time_text.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/records/records_test_support.hpp"
#include "support/merge_integration_runs.hpp"

namespace qz::storage {
namespace {

using testing::db_error;
using testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// ledger_status fills the status column, while run_status shapes the payload. They are separate
// because a run in attention is still active in the ledger; a finished row must set both.
struct LedgerRow {
  std::string id;
  std::string ledger_status = "active";
  std::string run_status = "attention";
  std::string created_at = "2026-01-01T00:00:00.000Z";
  std::int64_t revision = 1;
};

// A valid run in the row's state; a release must keep the fields it does not set.
std::string payload_for(const LedgerRow& row) {
  MergeIntegrationRun run = testing::fresh_run(row.id, "/p/" + row.id, "/w/" + row.id);
  run.created_at = row.created_at;
  run.updated_at = row.created_at;
  if (row.run_status == "attention") {
    run.phase = "attention";
    run.status = "attention";
  } else if (row.run_status == "completed") {
    run = testing::accepted(std::move(run), "completed");
    run.intent = "commit_merge_keep_open";
  }
  // Must choose the same intent as the column written by insert, since a payload that disagrees
  // with its checked columns may be refused on decoding.
  run.intent = row.run_status == "completed" ? "commit_merge_keep_open" : "finish_branch";
  return json::encode_text(run);
}

// Sessions, paths and branch all derive from the id, so rows with different ids do not share a
// worktree or project. These values have to match the ones payload_for puts in the payload.
// created_at fills both timestamps.
void insert(RecordsFile& file, const LedgerRow& row) {
  file.sql(fmt::format(
      "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id, "
      "project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, intent, "
      "status, payload_json, created_at, updated_at) VALUES ('{0}', 1, {1}, 's-{0}', 's-{0}', '/p/{0}', '/p/{0}', "
      "'/w/{0}', '/w/{0}', 'qz/{0}', 'main', '{5}', '{2}', '{3}', '{4}', '{4}')",
      row.id, row.revision, row.ledger_status, payload_for(row), row.created_at,
      row.run_status == "completed" ? "commit_merge_keep_open" : "finish_branch"));
}

// A failed listing is recorded as a test failure and yields an empty list, so the error value is
// never dereferenced.
std::vector<std::string> listed_ids(RecordsFile& file, bool include_finished) {
  auto runs = list_merge_integration_runs(file.db, include_finished);
  EXPECT_THAT(runs, IsOk());
  std::vector<std::string> ids;
  if (runs.has_value()) {
    for (const auto& stored : *runs) ids.push_back(stored.run.id);
  }
  return ids;
}

// Rows go in as b, c, a but must come out as c, a, b: c is a day older, and a and b tie on time
// and fall back to the id. With finished runs included, "done" shares c's default date and sorts
// after it by id.
TEST(MergeIntegrationLedger, ListsActiveRunsOldestFirstWithTiesByRunId) {
  RecordsFile file;
  insert(file, {.id = "b", .created_at = "2026-01-02T00:00:00.000Z"});
  insert(file, {.id = "c", .created_at = "2026-01-01T00:00:00.000Z"});
  insert(file, {.id = "a", .created_at = "2026-01-02T00:00:00.000Z", .revision = 3});
  insert(file, {.id = "done", .ledger_status = "completed", .run_status = "completed"});
  EXPECT_THAT(listed_ids(file, false), ElementsAre("c", "a", "b"));
  EXPECT_THAT(listed_ids(file, true), ElementsAre("c", "done", "a", "b"));

  auto runs = list_merge_integration_runs(file.db, false);
  ASSERT_THAT(runs, IsOk());
  // Index 1 is "a", the row inserted with revision 3, so this also shows that the revision stays
  // paired with its own run.
  EXPECT_EQ((*runs)[1].revision, 3);
  EXPECT_EQ((*runs)[1].run.worktree_path, "/w/a");
  EXPECT_EQ((*runs)[1].run.status, "attention");
  EXPECT_EQ((*runs)[1].run.updated_at, "2026-01-02T00:00:00.000Z");
}

// One row that does not decode fails the whole listing: no partial list.
TEST(MergeIntegrationLedger, OneUndecodableRowFailsTheListing) {
  struct Case {
    const char* name;
    const char* change;
    const char* error;
  };
  // Each change damages only row b and leaves a valid, so a listing that skipped bad rows would
  // return a and fail the test.
  const Case cases[] = {
      {"payload not matching its columns", "UPDATE merge_integration_runs SET current_session_id = 'other' WHERE run_id = 'b'",
       "Invalid merge integration run: stored run b payload does not match its checked identity/status columns"},
      {"payload missing a field", "UPDATE merge_integration_runs SET payload_json = json_remove(payload_json, '$.phase') WHERE run_id = 'b'",
       "Invalid merge integration run: stored run b payload is malformed: missing field `phase`"},
      {"source session with a control character",
       "UPDATE merge_integration_runs SET source_session_id = 's' || char(10) WHERE run_id = 'b'",
       "Invalid merge integration run: stored source_session_id contains control characters"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    RecordsFile file;
    insert(file, {.id = "a"});
    insert(file, {.id = "b"});
    file.sql(test_case.change);
    EXPECT_THAT(list_merge_integration_runs(file.db, false), HasError(db_error(test_case.error)));
  }
  // The schema refuses other versions, so the decoder's own check is shown on a row in hand.
  MergeIntegrationLedgerRow row;
  // The rest of the row is left at its defaults, so getting the version error shows that the
  // version is checked before the missing payload is.
  row.run_id = "r";
  row.schema_version = 2;
  row.revision = 1;
  EXPECT_THAT(decode_merge_integration_row(row),
              HasError(db_error("Invalid merge integration run: stored run r has unsupported schema version 2")));
}

TEST(MergeIntegrationLedger, DismissalRemovesOnlyAFinishedRunAtItsRevision) {
  RecordsFile file;
  insert(file, {.id = "live", .revision = 2});
  insert(file, {.id = "done", .ledger_status = "completed", .run_status = "completed", .revision = 4});
  struct Case {
    std::string run_id;
    std::int64_t revision;
    std::string error;
  };
  // Each entry fails for one reason. Revision 0 is refused as an argument, not compared with the
  // stored 4. The live run is given its correct revision, 2, so only its active state blocks it.
  // An id of 129 bytes is one over the limit.
  const Case refusals[] = {
      {"done", 0, "Invalid merge integration run: expected_revision must be at least 1"},
      {"done", 3, "Merge integration run done revision compare-and-swap failed: expected 3, found 4"},
      {"live", 2, "Merge integration run live is active and cannot be dismissed"},
      {"ghost", 1, "Merge integration run not found: ghost"},
      {std::string(129, 'x'), 1, "Invalid merge integration run: run_id exceeds the 128-byte limit"},
      {"   ", 1, "Invalid merge integration run: run_id must not be empty"},
      {"a\tb", 1, "Invalid merge integration run: run_id contains control characters"},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.error);
    EXPECT_THAT(dismiss_merge_integration_run(file.db, refusal.run_id, refusal.revision),
                HasError(db_error(refusal.error)));
  }
  // Both rows must survive all the refusals, including the one that named "done" with an old
  // revision.
  EXPECT_THAT(file.rows("SELECT run_id FROM merge_integration_runs ORDER BY run_id"), ElementsAre("done", "live"));

  EXPECT_THAT(dismiss_merge_integration_run(file.db, "done", 4), IsOk());
  EXPECT_THAT(file.rows("SELECT run_id FROM merge_integration_runs"), ElementsAre("live"));
  // Dismissing again is an error, not a silent success, because the row is gone.
  EXPECT_THAT(dismiss_merge_integration_run(file.db, "done", 4),
              HasError(db_error("Merge integration run not found: done")));
}

TEST(MergeIntegrationLedger, ReleaseCancelsAStrandedRunAndKeepsItsRow) {
  RecordsFile file;
  insert(file, {.id = "r", .revision = 5});
  // The fixed time is 2026-01-02 00:00:00.250 UTC, a day after the row's default creation time, so
  // an updated_at left unchanged would show. The 250 milliseconds also reveal a timestamp cut to
  // whole seconds.
  const time::ManualClock clock(time::TimePoint(std::chrono::milliseconds(1'767'312'000'250)));

  // A stale revision changes nothing: the next call still finds revision 5 and succeeds.
  EXPECT_THAT(release_stranded_merge_integration_run(file.db, "r", 4, clock),
              HasError(db_error("Merge integration run r revision compare-and-swap failed: expected 4, found 5")));
  auto released = release_stranded_merge_integration_run(file.db, "r", 5, clock);
  ASSERT_THAT(released, IsOk());
  EXPECT_EQ(released->revision, 6);
  EXPECT_EQ(released->run.status, "cancelled");
  EXPECT_EQ(released->run.phase, "cancelled");
  const std::string now = time::rfc3339(clock.now(), time::Fraction::kMillis);
  // The column and the payload must carry the same new timestamp and move together, or the row
  // would contradict itself. resumePhase is expected to read preflight even though the phase is
  // now cancelled.
  EXPECT_THAT(file.rows("SELECT revision, status, updated_at, json_extract(payload_json, '$.updatedAt'), "
                        "json_extract(payload_json, '$.resumePhase') FROM merge_integration_runs"),
              ElementsAre("6|cancelled|" + now + "|" + now + "|preflight"));

  // Finished now: a second release is refused, and the row can be dismissed.
  EXPECT_THAT(release_stranded_merge_integration_run(file.db, "r", 6, clock),
              HasError(db_error("Merge integration run r is already terminal (cancelled)")));
  // The release moved the revision from 5 to 6, so dismissal has to name 6.
  EXPECT_THAT(dismiss_merge_integration_run(file.db, "r", 6), IsOk());
}

}  // namespace
}  // namespace qz::storage
