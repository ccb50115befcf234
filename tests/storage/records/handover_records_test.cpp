/*
 * Exercises handover runs and lineage records against a real database schema. Run rows are mostly
 * seeded with raw SQL, which can set up any stored state directly; the storage calls then change
 * or read them, and results are checked through returned values and often by querying the table
 * again. A table of cases covers the rules for changing a run's state, and separate tests cover
 * the effects on neighbouring runs, the active listing, path keys and the release of abandoned
 * runs at start-up. Each test opens its own database, so none depends on another's rows.
 */
#include <fmt/format.h>

#include "storage/records/handover_lineage.hpp"
#include "storage/records/handover_runs.hpp"
#include "storage/records/records_test_support.hpp"

namespace qz::storage {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

// Seeds runs by direct insert, bypassing the state-change guards, so a test can start from any
// phase and status. Values are spliced into the SQL as text and must not contain a single quote.
struct HandoverFile : RecordsFile {
  void run(std::string_view id, std::string_view target, std::string_view provider, std::string_view phase,
           std::string_view status, std::string_view source = "src",
           std::string_view updated = "2024-01-01T00:00:00.000Z",
           std::string_view created = "2024-01-01T00:00:00.000Z") {
    // An empty target becomes NULL, not an empty string, so its placeholder is unquoted and the
    // value brings its own quotes. The parameters take updated before created, but the columns
    // want created first, so the argument order here must stay swapped.
    sql(fmt::format(
        "INSERT INTO handover_runs (run_id, source_session_id, target_session_id, source_workspace_path, "
        "source_workspace_key, target_provider, phase, status, created_at, updated_at) VALUES ('{}', '{}', "
        "{}, '/w', '/w', '{}', '{}', '{}', '{}', '{}')",
        id, source, target.empty() ? "NULL" : fmt::format("'{}'", target), provider, phase, status, created, updated));
  }
};

// One row of the guard table: the stored_ fields describe the run seeded before the call, and
// run_id, target, phase and status are the arguments of the call.
struct GuardCase {
  const char* name;
  const char* stored_target;  // "" for none; nullptr for no stored run
  const char* provider;
  const char* stored_phase;
  const char* stored_status;
  // Unset means the seeded id "r"; a value replaces it, as in the blank id case.
  std::optional<std::string_view> run_id;
  // Unset passes no target, which leaves the stored one in place: the verify case expects t1
  // afterwards.
  std::optional<std::string_view> target;
  const char* phase;
  const char* status;
  const char* outcome;  // the error text, or "ok target|phase|status"
};

// The guard chain of a state change, in its order: argument checks before
// the lock, then the stored row's status, provider, target and phase rules.
TEST(HandoverRuns, GuardChain) {
  // Each refusal is set up to reach one particular guard. A no-break space counts as a blank
  // target, and status matching is case-sensitive, so "Active" is refused. Verifying needs an
  // active target_owned run with a target. A verified run cannot return to target_owned while
  // active, yet it can still end as uncertain and failed. Codex refuses completion from
  // target_owned, while opencode completes even from preparing.
  const GuardCase cases[] = {
      {"blank id",
       "t1",
       "codex",
       "preparing",
       "active",
       "  ",
       {},
       "preparing",
       "active",
       "Invalid handover run: run_id must not be empty"},
      {"blank target",
       "t1",
       "codex",
       "preparing",
       "active",
       {},
       "\u00a0",
       "preparing",
       "active",
       "Invalid handover run: target_session_id must not be blank when provided"},
      {"phase",
       "t1",
       "codex",
       "preparing",
       "active",
       {},
       {},
       "bogus",
       "active",
       "Invalid handover run: unsupported phase bogus"},
      {"status case",
       "t1",
       "codex",
       "preparing",
       "active",
       {},
       {},
       "preparing",
       "Active",
       "Invalid handover run: unsupported status Active"},
      {"missing", nullptr, "codex", "", "", {}, {}, "preparing", "active", "Handover run not found: r"},
      {"terminal",
       "t1",
       "codex",
       "target_owned",
       "completed",
       {},
       {},
       "preparing",
       "failed",
       "Handover run r is already terminal (completed)"},
      {"interactive completion",
       "t1",
       "codex",
       "target_owned",
       "active",
       {},
       {},
       "target_owned",
       "completed",
       "Interactive codex handover ownership cannot be released as completed; keep it active/target_owned"},
      {"other target",
       "t1",
       "codex",
       "preparing",
       "active",
       {},
       "t2",
       "preparing",
       "active",
       "Handover run r already owns a different target session"},
      {"verify from preparing",
       "t1",
       "codex",
       "preparing",
       "active",
       {},
       {},
       "target_verified",
       "active",
       "Handover run r can verify only an active target-owned identity"},
      {"verify without target",
       "",
       "codex",
       "target_owned",
       "active",
       {},
       {},
       "target_verified",
       "active",
       "Handover run r can verify only an active target-owned identity"},
      {"verify again",
       "t1",
       "codex",
       "target_verified",
       "active",
       {},
       {},
       "target_verified",
       "active",
       "Handover run r can verify only an active target-owned identity"},
      {"downgrade",
       "t1",
       "codex",
       "target_verified",
       "active",
       {},
       {},
       "target_owned",
       "active",
       "Handover run r cannot downgrade verified ownership"},
      {"verify",
       "t1",
       "codex",
       "target_owned",
       "active",
       {},
       {},
       "target_verified",
       "active",
       "ok t1|target_verified|active"},
      {"first target",
       "",
       "claude_code",
       "pre_ack",
       "active",
       {},
       "t9",
       "target_owned",
       "active",
       "ok t9|target_owned|active"},
      {"same target, end verified",
       "t1",
       "codex",
       "target_verified",
       "active",
       {},
       "t1",
       "uncertain",
       "failed",
       "ok t1|uncertain|failed"},
      {"opencode completes",
       "t1",
       "opencode",
       "preparing",
       "active",
       {},
       {},
       "preparing",
       "completed",
       "ok t1|preparing|completed"},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database for each case lets every case reuse the id "r" and keeps earlier changes
    // out.
    HandoverFile file;
    // A null stored target seeds no row at all, which is how the not-found case is reached; an
    // empty one seeds a run whose target is NULL.
    if (c.stored_target != nullptr) file.run("r", c.stored_target, c.provider, c.stored_phase, c.stored_status);
    auto result = set_handover_run_state(file.db, c.run_id.value_or("r"), c.target, c.phase, c.status);
    const std::string outcome(c.outcome);
    // The prefix selects the check. For a success, the ASSERT must come before result is
    // dereferenced, and its failure ends the whole test, not just this case.
    if (outcome.starts_with("ok ")) {
      ASSERT_THAT(result, IsOk());
      EXPECT_EQ(fmt::format("ok {}|{}|{}", result->target_session_id.value_or(""), result->phase, result->status),
                outcome);
    } else {
      EXPECT_THAT(result, HasError(db_error(outcome)));
      if (c.stored_target != nullptr) {
        // A refused change must leave the stored phase and status as seeded. For the downgrade
        // case the row must still read target_verified|active. With no seeded run there is nothing
        // to compare.
        EXPECT_THAT(file.rows("SELECT phase, status FROM handover_runs"),
                    ElementsAre(std::string(c.stored_phase) + "|" + c.stored_status));
      }
    }
  }
}

// Both predecessors target "src", the source of r, so either could take the session back when r is
// cancelled. They share a created_at but differ in updated_at, 1 January against 2 January, and
// only p-new returns to active. Reviving both would leave two active runs for one session.
TEST(HandoverRuns, EndingARunReactivatesOnlyTheLatestPredecessor) {
  HandoverFile file;
  file.run("p-old", "src", "codex", "target_owned", "completed", "earlier", "2024-01-01T00:00:00.000Z");
  file.run("p-new", "src", "codex", "target_owned", "completed", "earlier", "2024-01-02T00:00:00.000Z");
  file.run("r", "t1", "codex", "preparing", "active");
  ASSERT_THAT(set_handover_run_state(file.db, "r", std::nullopt, "preparing", "cancelled"), IsOk());
  EXPECT_THAT(file.rows("SELECT run_id, status FROM handover_runs ORDER BY run_id"),
              ElementsAre("p-new|active", "p-old|completed", "r|cancelled"));
  // A blank id is an invalid argument and gives an error, while a well-formed id with no row is a
  // normal empty result. Callers have to handle the two separately.
  EXPECT_THAT(load_handover_run(file.db, " "), HasError(db_error("Invalid handover run: run_id must not be empty")));
  EXPECT_THAT(load_handover_run(file.db, "nope"), HasValue(std::nullopt));
}

// Creation dates rise from row to row while updated_at stays the same, so the expected ids follow
// creation order. Several ended runs are still listed, depending on their target, provider or
// links to other runs.
TEST(HandoverRuns, ActiveListingAndReaders) {
  HandoverFile file;
  file.run("active", "", "codex", "preparing", "active", "s1", "2024-01-01T00:00:00.000Z", "2024-01-01");
  // Differs from failed-bare in having a target, and that alone keeps this failed run in the
  // listing.
  file.run("failed-with-target", "t", "codex", "preparing", "failed", "s2", "2024-01-01T00:00:00.000Z", "2024-01-02");
  file.run("failed-bare", "", "codex", "preparing", "failed", "s3", "2024-01-01T00:00:00.000Z", "2024-01-03");
  // Has no target, like failed-bare, but is listed all the same: a cancelled opencode run stays
  // visible.
  file.run("cancelled-opencode", "", "opencode", "preparing", "cancelled", "s4", "2024-01-01T00:00:00.000Z",
           "2024-01-04");
  file.run("completed-alone", "x", "codex", "target_owned", "completed", "s5", "2024-01-01T00:00:00.000Z",
           "2024-01-05");
  file.run("completed-chained", "y", "codex", "target_owned", "completed", "s6", "2024-01-01T00:00:00.000Z",
           "2024-01-06");
  // Targets s6, the source of completed-chained, which makes that completed run part of a chain
  // and so listed. This run and completed-alone have no run leading into their own sources, s0 and
  // s5, and are left out.
  file.run("into-s6", "s6", "codex", "target_owned", "completed", "s0", "2024-01-01T00:00:00.000Z", "2024-01-07");
  auto listed = list_active_handover_runs(file.db);
  ASSERT_THAT(listed, IsOk());
  std::vector<std::string> ids;
  for (const auto& run : *listed) ids.push_back(run.run_id);
  EXPECT_THAT(ids, ElementsAre("active", "failed-with-target", "cancelled-opencode", "completed-chained"));
  // These readers take an open connection, not the database. The checks inside are EXPECT because
  // a failing ASSERT returns void, which a lambda returning Result cannot do.
  auto done = file.db.with_connection([](Connection& c) -> Result<void> {
    EXPECT_THAT(count_active_handover_runs_for_source(c, "s1"), HasValue(1));
    // The failed run of s2 appears in the active listing but is not counted here: the count looks
    // at active status alone.
    EXPECT_THAT(count_active_handover_runs_for_source(c, "s2"), HasValue(0));
    EXPECT_THAT(read_handover_snapshot_identity(c, "nope"), HasValue(std::nullopt));
    EXPECT_THAT(read_handover_snapshot_identity(c, "failed-with-target"),
                HasValue(std::optional<HandoverSnapshotIdentity>({"s2", "t", "codex", "failed"})));
    return {};
  });
  EXPECT_THAT(done, IsOk());
}

// An existing directory is resolved, so a trailing slash and "/./" give the same key. A path that
// does not exist still gets a key: its trailing slashes are trimmed and its letter case is kept.
TEST(HandoverRuns, WorkspaceKeyIsTheResolvedPath) {
  testing::TempDir dir;
  const std::string real = dir.path().string();
  EXPECT_EQ(workspace_path_key(real + "/"), workspace_path_key(real + "/./"));
  EXPECT_EQ(workspace_path_key("/no/such/Folder//"), "/no/such/Folder");
}

// The refused upserts come first and the row count comes last, so the final count of 1 also shows
// that none of them left a row.
TEST(HandoverLineage, ChecksUpsertAndLoad) {
  RecordsFile file;
  EXPECT_THAT(get_handover_lineage(file.db, "\t"),
              HasError(db_error("Invalid handover lineage: target_session_id must not be empty")));
  EXPECT_THAT(get_handover_lineage(file.db, "t"), HasValue(std::nullopt));
  EXPECT_THAT(upsert_handover_lineage(file.db, "t", " ", "codex", std::nullopt, "c"),
              HasError(db_error("Invalid handover lineage: source_session_id must not be empty")));
  EXPECT_THAT(upsert_handover_lineage(file.db, "t", "s", "codex", "  ", "c"),
              HasError(db_error("Invalid handover lineage: source_model must not be blank when provided")));
  // The limit is inclusive and counted in bytes: 8 * 1024 * 1024 = 8388608 is accepted by the next
  // upsert, and one byte more is refused.
  EXPECT_THAT(upsert_handover_lineage(file.db, "t", "s", "codex", std::nullopt, std::string(8388609, 'x')),
              HasError(db_error("Invalid handover lineage: checkpoint_content is 8388609 bytes; maximum is 8388608")));
  ASSERT_THAT(upsert_handover_lineage(file.db, "t", "s", "codex", "m", std::string(8388608, 'x')), IsOk());
  // The same target again replaces the whole record. The missing model clears the stored "m"
  // instead of keeping it, and the checkpoint text keeps its outer spaces because content is not
  // trimmed.
  auto second = upsert_handover_lineage(file.db, "t", "s2", "claude_code", std::nullopt, " checkpoint ");
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->source_session_id, "s2");
  EXPECT_EQ(second->source_model, std::nullopt);
  EXPECT_EQ(second->checkpoint_content, " checkpoint ");
  EXPECT_EQ(file.rows("SELECT COUNT(*) FROM handover_lineage"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace qz::storage

namespace qz::storage {
namespace {

// Black box: a file left with an abandoned run is healed by the next start,
// and the run no longer holds its source.
TEST(HandoverRuns, StartUpReleasesAnAbandonedRunOfASeededFile) {
  testing::TempDir dir;
  {
    // The inner block ends this Database's lifetime before the file is opened again. The stale row
    // is inserted after this first open, so only the second start can be the one that releases it.
    Database first = testing::open_main(dir.db_path());
    ASSERT_THAT(first.with_connection([](Connection& c) -> Result<void> {
      testing::exec(c,
                    "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, "
                    "source_workspace_key, target_provider, phase, status, created_at, updated_at) VALUES "
                    "('stale', 'src', '/w', '/w', 'codex', 'preparing', 'active', "
                    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-200 hours'), "
                    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-200 hours'))");
      return {};
    }),
                IsOk());
  }
  Database reopened = testing::open_main(dir.db_path());
  EXPECT_THAT(list_active_handover_runs(reopened), HasValue(std::vector<HandoverRunRecord>{}));
  auto released = reopened.with_connection([](Connection& c) -> Result<std::vector<std::string>> {
    return testing::query_rows(c, "SELECT run_id FROM handover_runs_released");
  });
  // Release takes the run out of handover_runs and leaves its id in handover_runs_released, so
  // loading it by id then finds nothing.
  EXPECT_THAT(released, HasValue(std::vector<std::string>{"stale"}));
  EXPECT_THAT(load_handover_run(reopened, "stale"), HasValue(std::nullopt));
}

}  // namespace
}  // namespace qz::storage
