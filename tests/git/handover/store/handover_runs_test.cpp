/*
 * Exercises the stored handover runs against a fresh database per test: state changes,
 * reservation, completion, recovery snapshots, listing and start-up release. Rows are seeded by
 * raw SQL, which can place a run directly in a late state, or through the insert function under
 * test, and raw queries then check the stored row apart from the returned record. Runs form chains
 * in which one run's target session is the next run's source. A reservation completes its
 * target-owned predecessor, and ending a run makes the latest completed predecessor active again.
 */
#include "git/handover/store/handover_runs.hpp"

#include <fmt/format.h>

#include "storage/records/records_test_support.hpp"

namespace qz::git {
namespace {

using ::qz::testing::HasError;
using ::qz::testing::HasValue;
using ::qz::testing::IsOk;
using testing::db_error;
using ::testing::ElementsAre;
using testing::RecordsFile;

// Seeds rows by raw SQL, past the checks of insert_handover_run, so a test can start from a
// terminal or chained run. Each seeded run gets the workspace key /w. Active rows may not share a
// key, so a test can seed at most one active run this way.
struct HandoverFile : RecordsFile {
  // The updated time comes before the created time in the parameters, the reverse of the column
  // list below. Swapping them compiles without a word, so check the order when adding a call.
  void run(std::string_view id, std::string_view target, std::string_view provider, std::string_view phase,
           std::string_view status, std::string_view source = "src",
           std::string_view updated = "2024-01-01T00:00:00.000Z",
           std::string_view created = "2024-01-01T00:00:00.000Z") {
    // An empty target becomes the bare word NULL and a non-empty one a quoted literal, which is
    // why that placeholder alone has no quotes around it. The other values go between quotes
    // without escaping, so the arguments must not contain an apostrophe. The source branch is not
    // listed and takes the column's default.
    sql(fmt::format(
        "INSERT INTO handover_runs (run_id, source_session_id, target_session_id, source_workspace_path, "
        "source_workspace_key, target_provider, phase, status, created_at, updated_at) VALUES ('{}', '{}', "
        "{}, '/w', '/w', '{}', '{}', '{}', '{}', '{}')",
        id, source, target.empty() ? "NULL" : fmt::format("'{}'", target), provider, phase, status, created, updated));
  }
};

// One requested state change against one stored run: the stored_ fields and provider describe the
// row before the call, the later fields are the arguments of the call.
struct GuardCase {
  const char* name;
  const char* stored_target;  // "" for none; nullptr for no stored run
  const char* provider;
  const char* stored_phase;
  const char* stored_status;
  // Unset means the stored run's own id "r"; a value is passed as it stands, which lets a row try
  // a blank id.
  std::optional<std::string_view> run_id;
  // Unset passes no target, and the stored one is then kept: the "verify" row sends none and still
  // ends with t1.
  std::optional<std::string_view> target;
  const char* phase;
  const char* status;
  const char* outcome;  // the error text, or "ok target|phase|status"
};

// The guard chain of a state change, in its order: argument checks before
// the lock, then the stored row's status, provider, target and phase rules.
TEST(HandoverRuns, GuardChain) {
  // A row must satisfy the rules that come before the one it tests, or an earlier refusal would
  // answer instead. "terminal" asks for a valid phase and status, so the stored completed status
  // is what refuses it. The "ok" rows show the other side of a rule: a codex run cannot be
  // completed here while an opencode run can, and a run without a target takes t9 while a run
  // owning t1 refuses t2.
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
    // A new database for each case keeps an accepted change from becoming the starting state of
    // the next row.
    HandoverFile file;
    // A null stored_target and an empty one differ: null leaves the table empty so that the lookup
    // fails, while "" stores a run whose target is NULL.
    if (c.stored_target != nullptr) file.run("r", c.stored_target, c.provider, c.stored_phase, c.stored_status);
    auto result = set_handover_run_state(file.db, c.run_id.value_or("r"), c.target, c.phase, c.status);
    const std::string outcome(c.outcome);
    // The prefix decides which kind of outcome is expected. Error texts must therefore not begin
    // with "ok ", or a refusal would be checked as a success.
    if (outcome.starts_with("ok ")) {
      ASSERT_THAT(result, IsOk());
      // The returned record is flattened to the same target|phase|status form as the table, for
      // example "ok t9|target_owned|active". An absent target would print as nothing between "ok "
      // and the first bar.
      EXPECT_EQ(fmt::format("ok {}|{}|{}", result->target_session_id.value_or(""), result->phase, result->status),
                outcome);
    } else {
      EXPECT_THAT(result, HasError(db_error(outcome)));
      // A refusal must also leave the row alone, so phase and status are read back and compared
      // with the seeded ones. The "missing" case has no row to compare.
      if (c.stored_target != nullptr) {
        EXPECT_THAT(file.rows("SELECT phase, status FROM handover_runs"),
                    ElementsAre(std::string(c.stored_phase) + "|" + c.stored_status));
      }
    }
  }
}

// Both predecessors end in session src, the default source of run r, so both qualify to get the
// workspace back. The one with the later updated_at wins: p-new, dated 2 January, over p-old,
// dated 1 January.
TEST(HandoverRuns, EndingARunReactivatesOnlyTheLatestPredecessor) {
  HandoverFile file;
  file.run("p-old", "src", "codex", "target_owned", "completed", "earlier", "2024-01-01T00:00:00.000Z");
  file.run("p-new", "src", "codex", "target_owned", "completed", "earlier", "2024-01-02T00:00:00.000Z");
  file.run("r", "t1", "codex", "preparing", "active");
  ASSERT_THAT(set_handover_run_state(file.db, "r", std::nullopt, "preparing", "cancelled"), IsOk());
  // Waking both would break the rule of one active run per workspace key, since all three rows use
  // /w. The cancelled run has to give up its active status for p-new to take it.
  EXPECT_THAT(file.rows("SELECT run_id, status FROM handover_runs ORDER BY run_id"),
              ElementsAre("p-new|active", "p-old|completed", "r|cancelled"));
  // A blank id is an error, while a well-formed id that matches nothing is a success with an empty
  // optional. Callers have to tell the two apart.
  EXPECT_THAT(load_handover_run(file.db, " "), HasError(db_error("Invalid handover run: run_id must not be empty")));
  EXPECT_THAT(load_handover_run(file.db, "nope"), HasValue(std::nullopt));
}

// The listing is wider than status active: it also holds ended runs under certain conditions, and
// each seeded pair differs in one of them. The created times rise from row to row while the
// updated times are equal, so the expected order follows created_at.
TEST(HandoverRuns, ActiveListingAndReaders) {
  HandoverFile file;
  file.run("active", "", "codex", "preparing", "active", "s1", "2024-01-01T00:00:00.000Z", "2024-01-01");
  // Listed although it failed, because it has a target; failed-bare below has the same provider,
  // phase and status but no target, and is left out.
  file.run("failed-with-target", "t", "codex", "preparing", "failed", "s2", "2024-01-01T00:00:00.000Z", "2024-01-02");
  file.run("failed-bare", "", "codex", "preparing", "failed", "s3", "2024-01-01T00:00:00.000Z", "2024-01-03");
  // Has no target either, yet it is listed: the provider opencode makes the difference from
  // failed-bare.
  file.run("cancelled-opencode", "", "opencode", "preparing", "cancelled", "s4", "2024-01-01T00:00:00.000Z",
           "2024-01-04");
  file.run("completed-alone", "x", "codex", "target_owned", "completed", "s5", "2024-01-01T00:00:00.000Z",
           "2024-01-05");
  // Its source s6 is the target of into-s6, so this completed run continues a chain and is listed.
  // The sources s5 of completed-alone and s0 of into-s6 are the target of no run, and those two
  // completed runs stay out.
  file.run("completed-chained", "y", "codex", "target_owned", "completed", "s6", "2024-01-01T00:00:00.000Z",
           "2024-01-06");
  file.run("into-s6", "s6", "codex", "target_owned", "completed", "s0", "2024-01-01T00:00:00.000Z", "2024-01-07");
  auto listed = list_active_handover_runs(file.db);
  ASSERT_THAT(listed, IsOk());
  std::vector<std::string> ids;
  for (const auto& run : *listed) ids.push_back(run.run_id);
  EXPECT_THAT(ids, ElementsAre("active", "failed-with-target", "cancelled-opencode", "completed-chained"));
  // These readers take an open connection instead of the database, so they run inside
  // with_connection. The EXPECT checks do not leave the lambda on failure, which lets it reach its
  // return value.
  auto done = file.db.with_connection([](storage::Connection& c) -> Result<void> {
    EXPECT_THAT(count_active_handover_runs_for_source(c, "s1"), HasValue(1));
    // The failed run of s2 appears in the listing above but counts as zero here, so the count goes
    // by the active status and not by the listing's wider rule.
    EXPECT_THAT(count_active_handover_runs_for_source(c, "s2"), HasValue(0));
    EXPECT_THAT(read_handover_snapshot_identity(c, "nope"), HasValue(std::nullopt));
    // The identity holds source, target, provider and status in that order; the phase is not part
    // of it.
    EXPECT_THAT(read_handover_snapshot_identity(c, "failed-with-target"),
                HasValue(std::optional<HandoverSnapshotIdentity>({"s2", "t", "codex", "failed"})));
    return {};
  });
  EXPECT_THAT(done, IsOk());
}

// An existing folder gives one key however it is spelled, so a trailing slash and "/./" agree. A
// path that does not exist cannot be resolved and falls back to its text, without the trailing
// slashes and with its letter case kept.
TEST(HandoverRuns, WorkspaceKeyIsTheResolvedPath) {
  storage::testing::TempDir dir;
  const std::string real = dir.path().string();
  EXPECT_EQ(workspace_path_key(real + "/"), workspace_path_key(real + "/./"));
  EXPECT_EQ(workspace_path_key("/no/such/Folder//"), "/no/such/Folder");
}

// Builds an input that passes the checks, on the same workspace /w as the raw seeds, so that it
// competes with a seeded active run. The default phase target_owned suits the chain tests; the
// check test asks for preparing.
HandoverRunInput reservation(std::string_view id, std::string_view source, std::optional<std::string_view> target,
                             std::string_view phase = "target_owned") {
  return {.run_id = id, .source_session_id = source, .target_session_id = target, .source_workspace_path = "/w",
          .source_workspace_key = "/w", .source_branch = std::nullopt, .target_provider = "codex", .phase = phase};
}

// The reservation's checks in their order, each refused before the lock.
TEST(HandoverRuns, ReservationChecks) {
  struct Case {
    const char* name;
    HandoverRunInput input;
    const char* error;
  };
  // Starts from a valid input and changes one field, so that the refusal can come from that field
  // alone.
  auto with = [](auto change) {
    HandoverRunInput input = reservation("r", "a", "b", "preparing");
    change(input);
    return input;
  };
  // Blank text counts as missing for the blank rows, but no value is trimmed before it is compared
  // with the supported names. " codex" is therefore refused, and the message repeats it with its
  // space, hence the two spaces in the expected text.
  const Case cases[] = {
      {"blank id", with([](auto& i) { i.run_id = " "; }), "run_id must not be empty"},
      {"blank source", with([](auto& i) { i.source_session_id = ""; }), "source_session_id must not be empty"},
      {"empty target", with([](auto& i) { i.target_session_id = ""; }),
       "target_session_id must not be blank when provided"},
      {"blank path", with([](auto& i) { i.source_workspace_path = "\t"; }),
       "source_workspace_path must not be empty"},
      {"blank key", with([](auto& i) { i.source_workspace_key = ""; }), "source_workspace_key must not be empty"},
      {"blank branch", with([](auto& i) { i.source_branch = " "; }), "source_branch must not be blank when provided"},
      {"blank provider", with([](auto& i) { i.target_provider = " "; }), "target_provider must not be empty"},
      {"provider case", with([](auto& i) { i.target_provider = "Codex"; }), "unsupported target_provider Codex"},
      {"padded provider", with([](auto& i) { i.target_provider = " codex"; }),
       "unsupported target_provider  codex"},
      {"padded phase", with([](auto& i) { i.phase = " pre_ack"; }), "unsupported phase  pre_ack"},
  };
  HandoverFile file;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(insert_handover_run(file.db, c.input),
                HasError(db_error(std::string("Invalid handover run: ") + c.error)));
  }
  // All refused inputs went to the same database, so an empty table shows that none of them left a
  // row behind.
  EXPECT_TRUE(file.rows("SELECT run_id FROM handover_runs").empty());

  // The smallest accepted reservation, with neither target nor branch. The caller does not choose
  // the status: it starts as active, and both times are the same stamp.
  auto bare = insert_handover_run(file.db, reservation("r", "a", std::nullopt, "preparing"));
  ASSERT_THAT(bare, IsOk());
  EXPECT_EQ(bare->target_session_id, std::nullopt);
  EXPECT_EQ(bare->status, "active");
  EXPECT_EQ(bare->created_at, bare->updated_at);
  // Absent optionals must reach the table as SQL NULL. An empty string would show as nothing
  // between the bars instead of the word NULL.
  EXPECT_THAT(file.rows("SELECT target_session_id, source_branch, recovery_snapshot FROM handover_runs"),
              ElementsAre("NULL|NULL|NULL"));
}

// A reservation from the target of a target-owned run on the same workspace
// takes the ownership over; completing it hands the workspace back.
TEST(HandoverRuns, ReservationSupersedesATargetOwnedPredecessorAndCompletionGivesItBack) {
  HandoverFile file;
  file.run("first", "b", "codex", "target_owned", "active", "a");
  // The source b is the target of "first", so "first" is completed and "second" inserted in one
  // step. Without that, two active rows would hold the workspace key /w.
  auto second = insert_handover_run(file.db, reservation("second", "b", "c"));
  ASSERT_THAT(second, IsOk());
  EXPECT_EQ(second->run_id, "second");
  EXPECT_THAT(file.rows("SELECT run_id, status FROM handover_runs ORDER BY run_id"),
              ElementsAre("first|completed", "second|active"));
  // Session b is now the source of the active run "second", so it may not be restored. Session a
  // was the source of "first", which has just been completed, so a is free.
  EXPECT_THAT(ensure_handover_source_restorable(file.db, "b"),
              HasError(db_error("The source cannot be restored while durable handover ownership is active")));
  EXPECT_THAT(ensure_handover_source_restorable(file.db, "a"), IsOk());

  auto completed = complete_handover_run(file.db, "second");
  ASSERT_THAT(completed, IsOk());
  EXPECT_EQ(completed->status, "completed");
  // Completion looks for a predecessor whose target is the ended run's source, here b, and finds
  // "first". It becomes active again in the place of "second".
  EXPECT_THAT(file.rows("SELECT run_id, status FROM handover_runs ORDER BY run_id"),
              ElementsAre("first|active", "second|completed"));
  // Completing twice is refused, not ignored, and with another message than an unknown id gets. A
  // caller that repeats the call must expect this error.
  EXPECT_THAT(complete_handover_run(file.db, "second"),
              HasError(db_error("Handover run second is not an active interactive target-owned run")));
  EXPECT_THAT(complete_handover_run(file.db, "gone"), HasError(db_error("Handover run not found: gone")));
  EXPECT_THAT(ensure_handover_source_restorable(file.db, "\n"),
              HasError(db_error("Invalid handover run: source_session_id must not be empty")));
}

// Covers two ways the insert can fail: the predecessor is not eligible to be superseded, or it is
// superseded first and the insert fails afterwards. In both, the old run must keep its ownership.
TEST(HandoverRuns, AFailedReservationLeavesThePredecessorActive) {
  HandoverFile file;
  // Still before the acknowledgement: not superseded, and the new run then
  // collides with it on the workspace key.
  file.run("first", "b", "codex", "pre_ack", "active", "a");
  auto refused = insert_handover_run(file.db, reservation("second", "b", "c"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().display(), ::testing::StartsWith("Database error: Reserve handover run failed: UNIQUE"));
  // Target-owned, but the new run id is taken: the supersede is rolled back.
  file.sql("UPDATE handover_runs SET phase = 'target_owned'");
  // "first" has target b, the source of this reservation, so it is completed before the insert.
  // The clash on /w is then gone and the reused run id is what fails.
  refused = insert_handover_run(file.db, reservation("first", "b", "c"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().display(), ::testing::StartsWith("Database error: Reserve handover run failed: UNIQUE"));
  // The status is active again although the supersede step had set it to completed, which holds
  // only if both steps share one transaction.
  EXPECT_THAT(file.rows("SELECT run_id, phase, status FROM handover_runs"), ElementsAre("first|target_owned|active"));
}

// Ending a run and waking its predecessor stand or fall together. Were they separate, a failed
// wake-up would leave the workspace with no active owner.
TEST(HandoverRuns, CompletionThatCannotReactivateItsPredecessorChangesNothing) {
  HandoverFile file;
  file.run("older", "b", "codex", "target_owned", "completed", "a", "2024-01-01T00:00:00.000Z");
  file.run("newer", "b", "codex", "target_owned", "completed", "a", "2024-01-02T00:00:00.000Z");
  file.run("current", "c", "codex", "target_owned", "active", "b");
  // 'a' has meanwhile become the source of another active run elsewhere.
  file.sql(
      "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, source_workspace_key, "
      "target_provider, phase, status, created_at, updated_at) VALUES ('elsewhere', 'a', '/x', '/x', 'codex', "
      "'preparing', 'active', '2024-01-03', '2024-01-03')");
  // "newer" is the predecessor to wake, since its target is b and it has the latest update. Its
  // source a already belongs to the active run "elsewhere", so the unique rule refuses it, and
  // there is no fallback to "older".
  auto refused = complete_handover_run(file.db, "current");
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().display(),
              ::testing::StartsWith("Database error: Reactivate predecessor handover failed: UNIQUE"));
  EXPECT_THAT(file.rows("SELECT run_id, status FROM handover_runs ORDER BY run_id"),
              ElementsAre("current|active", "elsewhere|active", "newer|completed", "older|completed"));

  // Cancelling the run that holds a removes the conflict, and the same call now succeeds. That
  // also shows the refused attempt left "current" fit to be completed.
  file.sql("UPDATE handover_runs SET status = 'cancelled' WHERE run_id = 'elsewhere'");
  ASSERT_THAT(complete_handover_run(file.db, "current"), IsOk());
  EXPECT_THAT(file.rows("SELECT run_id, status FROM handover_runs ORDER BY run_id"),
              ElementsAre("current|completed", "elsewhere|cancelled", "newer|active", "older|completed"));
}

// Names source a, target b and provider codex, which have to agree with the stored run. The phase
// does not have to: this text says executing and is accepted for a run stored as preparing.
constexpr std::string_view kSnapshot =
    R"({"version":1,"run":{"id":"r","sourceSessionId":"a","targetSessionId":"b","phase":"executing",)"
    R"("target":{"provider":"codex","model":"m"}},"composer":{"draft":"hi","attachments":[]}})";

// The steps follow the order of the checks: the id argument, the lookup, the run's status, then
// the snapshot's identity against the row.
TEST(HandoverRuns, RecoverySnapshotIsStoredOnlyOnAnActiveRunItBelongsTo) {
  HandoverFile file;
  EXPECT_THAT(store_handover_recovery_snapshot(file.db, "", kSnapshot),
              HasError(db_error("Invalid handover run: run_id must not be empty")));
  EXPECT_THAT(store_handover_recovery_snapshot(file.db, "r", kSnapshot),
              HasError(db_error("Handover run not found: r")));
  file.run("r", "", "codex", "preparing", "active", "a");
  // The run has no target while the snapshot names one.
  EXPECT_THAT(store_handover_recovery_snapshot(file.db, "r", kSnapshot),
              HasError(db_error("Invalid handover recovery snapshot: durable identity/configuration mismatch")));
  file.sql("UPDATE handover_runs SET target_session_id = 'b'");
  auto stored = store_handover_recovery_snapshot(file.db, "r", kSnapshot);
  ASSERT_THAT(stored, IsOk());
  // The text is kept as given, not parsed and written out again, so key order and spacing survive.
  EXPECT_EQ(stored->recovery_snapshot, std::string(kSnapshot));
  EXPECT_NE(stored->updated_at, "2024-01-01T00:00:00.000Z");

  file.sql("UPDATE handover_runs SET status = 'completed'");
  // "{}" carries no identity that could match, yet the answer concerns the status: a terminal run
  // is refused before its snapshot is compared.
  EXPECT_THAT(store_handover_recovery_snapshot(file.db, "r", "{}"),
              HasError(db_error("Handover run r is already terminal (completed)")));
}

// A write whose run cannot be found again afterwards is still committed:
// only the answer is missing.
TEST(HandoverRuns, AReadBackThatFindsNothingKeepsTheWrite) {
  HandoverFile file;
  // The trigger runs as part of the insert and renames the new row from r to renamed. The insert
  // thus succeeds, but a lookup by r finds nothing.
  file.sql(
      "CREATE TRIGGER rename_new_run AFTER INSERT ON handover_runs BEGIN "
      "UPDATE handover_runs SET run_id = 'renamed' WHERE run_id = NEW.run_id; END");
  EXPECT_THAT(insert_handover_run(file.db, reservation("r", "a", "b")),
              HasError(db_error("Reserved handover run could not be loaded afterwards")));
  // The row is still there after the error, so a caller must not take this error to mean that
  // nothing was reserved.
  EXPECT_THAT(file.rows("SELECT run_id, status FROM handover_runs"), ElementsAre("renamed|active"));
}

}  // namespace
}  // namespace qz::git

namespace qz::git {
namespace {

// Black box: a file left with an abandoned run is healed by the next start,
// and the run no longer holds its source.
TEST(HandoverRuns, StartUpReleasesAnAbandonedRunOfASeededFile) {
  // The folder outlives both databases below, which open the same path one after the other.
  storage::testing::TempDir dir;
  {
    // The first opening creates the tables the seed needs. The inner scope closes this database
    // before the file is opened again, as a restart would.
    storage::Database first = storage::testing::open_main(dir.db_path());
    ASSERT_THAT(first.with_connection([](storage::Connection& c) -> Result<void> {
      // The times are computed from the current time, so the run is 200 hours old whenever the
      // test runs. A fixed date would make the age depend on the day.
      storage::testing::exec(c,
                    "INSERT INTO handover_runs (run_id, source_session_id, source_workspace_path, "
                    "source_workspace_key, target_provider, phase, status, created_at, updated_at) VALUES "
                    "('stale', 'src', '/w', '/w', 'codex', 'preparing', 'active', "
                    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-200 hours'), "
                    "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-200 hours'))");
      return {};
    }),
                IsOk());
  }
  // Opening is the whole trigger: no release function is called here, so the checks below see what
  // start-up did by itself.
  storage::Database reopened = storage::testing::open_main(dir.db_path());
  EXPECT_THAT(list_active_handover_runs(reopened), HasValue(std::vector<HandoverRunRecord>{}));
  auto released = reopened.with_connection([](storage::Connection& c) -> Result<std::vector<std::string>> {
    // The released run is not lost without trace. Its id is found under handover_runs_released,
    // while looking it up as an ordinary run finds nothing.
    return storage::testing::query_rows(c, "SELECT run_id FROM handover_runs_released");
  });
  EXPECT_THAT(released, HasValue(std::vector<std::string>{"stale"}));
  EXPECT_THAT(load_handover_run(reopened, "stale"), HasValue(std::nullopt));
}

}  // namespace
}  // namespace qz::git
