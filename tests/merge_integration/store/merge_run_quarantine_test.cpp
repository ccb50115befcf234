/*
 * Exercises the move of merge integration runs from their live table to the quarantine table,
 * either one run by id or a purge of the whole table. Each test opens its own `RecordsFile`, calls
 * the function on `file.db` and reads the tables back with SQL, so stored rows are checked along
 * with the returned value. The purge returns the ids it moved, in order; when one run fails it
 * returns that run's error instead.
 */
#include "merge_integration/store/merge_run_quarantine.hpp"

#include <fmt/format.h>

#include "support/records_file.hpp"

namespace qz::merge_integration {
namespace {

using ::qz::testing::db_error;
using ::qz::testing::RecordsFile;
using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using ::testing::ElementsAre;

// The id also goes into the current session, worktree and branch, so seeded runs differ there
// while sharing a project. `{{}}` is the fmt escape for a literal `{}`. Both arguments are pasted
// into the SQL text, so neither may contain a quote.
void seed_run(RecordsFile& file, std::string_view id, std::string_view created_at) {
  file.sql(fmt::format(
      "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id, "
      "project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, intent, "
      "status, payload_json, created_at, updated_at) VALUES ('{0}', 1, 1, 's', 'c-{0}', '/p', '/p', '/w/{0}', "
      "'/w/{0}', 'b-{0}', 'main', 'finish_branch', 'completed', '{{}}', '{1}', '{1}')",
      id, created_at));
}

TEST(MergeRunQuarantine, IdChecksComeFirst) {
  RecordsFile file;
  EXPECT_THAT(quarantine_merge_integration_run(file.db, " ", "r"),
              HasError(db_error("Invalid merge integration run: run_id must not be empty")));
  EXPECT_THAT(quarantine_merge_integration_run(file.db, "a\nb", "r"),
              HasError(db_error("Invalid merge integration run: run_id contains control characters")));
  // 129 bytes is the first length past the limit.
  EXPECT_THAT(quarantine_merge_integration_run(file.db, std::string(129, 'x'), "r"),
              HasError(db_error("Invalid merge integration run: run_id exceeds the 128-byte limit")));
  // A well-formed id passes the checks and fails at the lookup instead.
  EXPECT_THAT(quarantine_merge_integration_run(file.db, "ghost", "r"),
              HasError(db_error("Merge integration run ghost was not found for quarantine")));
  EXPECT_THAT(file.rows("SELECT COUNT(*) FROM merge_integration_runs_quarantine"), ElementsAre("0"));
}

TEST(MergeRunQuarantine, ReceiptPurgeMovesEveryRunInCreationOrder) {
  RecordsFile file;
  // An empty table is a success with an empty list, not an error.
  EXPECT_THAT(retire_merge_integration_receipts(file.db, "off"), HasValue(std::vector<std::string>{}));
  // Seeded out of date order, so insertion order could not produce the expected r1, r2, r3.
  seed_run(file, "r2", "2025-01-02");
  seed_run(file, "r1", "2025-01-01");
  seed_run(file, "r3", "2025-01-03");
  EXPECT_THAT(retire_merge_integration_receipts(file.db, "supervised Git integration is disabled"),
              HasValue(std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_THAT(file.rows("SELECT COUNT(*) FROM merge_integration_runs"), ElementsAre("0"));
  // The time of the move in the ledger's own form: UTC, milliseconds, "Z".
  EXPECT_THAT(file.rows("SELECT run_id, source_branch, quarantine_reason, quarantined_at GLOB "
                        "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9].[0-9][0-9][0-9]Z' "
                        "FROM merge_integration_runs_quarantine ORDER BY quarantine_id"),
              ElementsAre("r1|b-r1|supervised Git integration is disabled|1",
                          "r2|b-r2|supervised Git integration is disabled|1",
                          "r3|b-r3|supervised Git integration is disabled|1"));
}

// A run whose quarantine copy fails stays in place; the scan stops there and
// the runs moved before it stay moved.
TEST(MergeRunQuarantine, TheFirstFailingQuarantineStopsThePurge) {
  RecordsFile file;
  seed_run(file, "r1", "2025-01-01");
  seed_run(file, "r2", "2025-01-02");
  seed_run(file, "r3", "2025-01-03");
  // `RAISE(ABORT)` undoes the insert, and its message comes back as the end of the returned error.
  file.sql(
      "CREATE TRIGGER refuse_r2 BEFORE INSERT ON merge_integration_runs_quarantine WHEN NEW.run_id = 'r2' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THAT(retire_merge_integration_receipts(file.db, "off"),
              HasError(db_error("Quarantine merge integration run r2 failed: refused")));
  // r2 remains because its copy failed, r3 because the scan never reached it. r1 is not put back,
  // so a caller that gets an error must expect some runs to have moved already.
  EXPECT_THAT(file.rows("SELECT run_id FROM merge_integration_runs ORDER BY run_id"), ElementsAre("r2", "r3"));
  EXPECT_THAT(file.rows("SELECT run_id FROM merge_integration_runs_quarantine"), ElementsAre("r1"));
}

}  // namespace
}  // namespace qz::merge_integration
