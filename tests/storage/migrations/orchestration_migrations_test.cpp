// Orchestration tables from older releases and the start-up repairs of
// orchestration runs: managed-session lifecycle, budget-admission recovery,
// project-key convergence, quarantine and repair events.
#include "core/json/value.hpp"
#include "core/time/clock.hpp"
#include "storage/database.hpp"
#include "storage/migrations/orchestration_repair_internal.hpp"
#include "storage/storage_test_support.hpp"

namespace qz::storage {
namespace {

using migration::append_orchestration_repair_event;
using migration::migrate_orchestration_project_keys;
using migration::quarantine_project_key_mismatch;
using testing::exec;
using testing::open_main;
using testing::open_raw;
using testing::query_rows;
using testing::start_on_legacy_file;
using testing::TempDir;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The last three digits are non-zero on purpose: a repair that stamps in milliseconds yields this
// value, one that stamps in whole seconds drops the 123, so expected rows show which of the two
// resolutions a repair path uses.
constexpr std::int64_t kNowMs = 1'700'000'000'123;
// kNowMs cut to whole seconds: 1'700'000'000'123 / 1000 * 1000. The duplicate-run repair stamps
// this value although its clock is set to kNowMs, while the missing-checkout and identity-mismatch
// repairs keep the milliseconds.
constexpr std::int64_t kRepairedAtMs = 1'700'000'000'000;
// Text for a path that does not exist. The repairs append it to their own sentence and store the
// result in error_message, notes and event payloads, which the tests compare character by
// character.
constexpr std::string_view kNoSuchFolder = "No such file or directory (os error 2)";

// A current file whose one-active-run guards are gone, as in a file from
// before them, with folders to point runs at.
struct OrchestrationFile {
  // The repairs compare stored keys with resolved paths, so root has to be resolved as well. With
  // a temporary folder reached through a symbolic link, an unresolved root would make a matching
  // key look like a changed identity.
  OrchestrationFile() : root(std::filesystem::canonical(dir.path()).string()) {
    { Database db = open_main(dir.db_path()); }
    // Opened only after the Database in the block above has created the schema and closed again. A
    // raw connection runs no start-up repairs, so the rows a test writes stay as written until it
    // calls a repair itself.
    connection.emplace(open_raw(dir.db_path()));
    // With these guards in place the inserts below would be refused: the triggers reject an
    // unfinished run without a key, the index a second unfinished run with the same key. Both are
    // states the convergence has to repair.
    exec(*connection, R"sql(
      DROP TRIGGER trg_orchestration_runs_active_project_key_insert;
      DROP TRIGGER trg_orchestration_runs_active_project_key_update;
      DROP INDEX idx_orchestration_runs_one_active_project;
    )sql");
  }

  // Creates the folder below the resolved root, so for a plain name the returned string is also
  // its resolved path and can serve as a stored key that matches.
  std::string folder(const std::string& name) const {
    std::filesystem::create_directories(std::filesystem::path(root) / name);
    return root + "/" + name;
  }
  // Creates nothing. Only the last component is absent, so resolving the path fails with the
  // kNoSuchFolder text.
  std::string missing(const std::string& name) const { return root + "/" + name; }

  // A key of nullopt is stored as NULL. Both times default to 1, so a row no repair has touched is
  // recognised by an updated_at of 1. A last_seq above 0 sets only the counter on the run and
  // inserts no events.
  void run(const std::string& id, const std::string& path, std::optional<std::string> key, const std::string& status,
           std::int64_t created = 1, std::int64_t updated = 1, std::int64_t last_seq = 0) {
    auto done = connection->execute(
        "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at, last_event_seq) VALUES (?1, ?2, ?3, 'goal', '{}', ?4, ?5, ?6, ?7)",
        id, path, key, status, created, updated, last_seq);
    // A fatal assertion in a helper returns from the helper only. After a failed insert the test
    // goes on without the row, so this message is the first one to read when later expectations
    // fail too.
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }

  // Gives one text per event with columns joined by '|', in sequence order within each run. A
  // missing step is shown as '-', which marks the events that concern the run as a whole.
  std::vector<std::string> events() {
    return query_rows(*connection, "SELECT run_id, seq, ifnull(step_id, '-'), event_type, payload_json, created_at "
                                   "FROM orchestration_events ORDER BY run_id, seq");
  }

  // Members are initialised in this order and destroyed in reverse: root is computed from dir, and
  // the connection closes before the destructor of dir runs. Keep the order when adding members.
  TempDir dir;
  std::string root;
  // Optional because it can be opened only in the constructor body, once the schema exists and the
  // Database is closed.
  std::optional<Connection> connection;
};

// A run whose checkout is gone and that never had a key is failed: its open
// steps cancelled, its pending approvals expired, with one event per
// approval, one per step and one for the run, numbered after its last event.
// A finished run in the same situation is left alone.
TEST(ProjectKeyConvergence, RunWithoutCheckoutOrKeyIsFailedWithItsEvents) {
  OrchestrationFile file;
  Connection& c = *file.connection;
  // The counter stands at 7 although no event row exists, so the first repair event must be number
  // 8. Counting the stored events would give 1 instead.
  file.run("gone", file.missing("deleted"), std::nullopt, "running", 1, 1, 7);
  file.run("gone-finished", file.missing("deleted"), std::nullopt, "succeeded");
  // Steps and approvals are inserted in another order than their events are expected in. 's-a2'
  // already has an error and a finish time, and 'ap1' a note, which the repair must not overwrite;
  // 's-a1' and 'ap3' are already settled and must not change at all.
  exec(c, R"sql(
    INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, session_id, error_message,
                                             finished_at, created_at, updated_at) VALUES
      ('s-b', 'gone', 'b', 1, 'running', 'sess-b', NULL, NULL, 1, 1),
      ('s-a2', 'gone', 'a', 2, 'waiting_approval', NULL, 'own error', 55, 1, 1),
      ('s-a1', 'gone', 'a', 1, 'succeeded', NULL, NULL, 3, 1, 1);
    INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, snapshot_sha, kind, prompt, status,
                                         requested_at, note) VALUES
      ('ap2', 'gone', 'a', 2, 'abc', 'command', 'p', 'pending', 20, NULL),
      ('ap1', 'gone', 'b', NULL, NULL, 'command', 'p', 'pending', 10, 'keep'),
      ('ap3', 'gone', 'b', NULL, NULL, 'command', 'p', 'approved', 5, NULL);
  )sql");
  time::ManualClock clock(time::from_unix_millis(kNowMs));
  auto done = migrate_orchestration_project_keys(c, clock);
  ASSERT_TRUE(done.has_value()) << done.error().display();

  // One sentence serves the run, the steps without an error of their own and the approvals without
  // a note.
  const std::string m = "Orchestration checkout could not be resolved during migration: " + std::string(kNoSuchFolder);
  const std::string now = std::to_string(kNowMs);
  // Starting from 7, the two approvals take 8 and 9, the two steps 10 and 11, and the run 12. All
  // five carry the same time, so only the sequence gives their order. The step column holds the
  // node id ('a', 'b'), not the id of the attempt row. Payloads are compared as text, so the order
  // of their keys counts as well.
  EXPECT_THAT(
      file.events(),
      ElementsAre("gone|8|b|approval.resolved|{\"approvalId\":\"ap1\",\"status\":\"cancelled\",\"attempt\":null,"
                  "\"snapshotSha\":null,\"automatic\":true,\"note\":\"keep\",\"trigger\":\"run.lease_repair\"}|" + now,
                  "gone|9|a|approval.resolved|{\"approvalId\":\"ap2\",\"status\":\"cancelled\",\"attempt\":2,"
                  "\"snapshotSha\":\"abc\",\"automatic\":true,\"note\":\"" + m + "\",\"trigger\":\"run.lease_repair\"}|" + now,
                  "gone|10|a|step.status_changed|{\"attempt\":2,\"from\":\"waiting_approval\",\"to\":\"cancelled\","
                  "\"sessionId\":null,\"error\":\"own error\",\"trigger\":\"run.lease_repair\"}|" + now,
                  "gone|11|b|step.status_changed|{\"attempt\":1,\"from\":\"running\",\"to\":\"cancelled\","
                  "\"sessionId\":\"sess-b\",\"error\":\"" + m + "\",\"trigger\":\"run.lease_repair\"}|" + now,
                  "gone|12|-|run.status_changed|{\"from\":\"running\",\"to\":\"failed\",\"error\":\"" + m +
                      "\",\"trigger\":\"run.lease_repair\"}|" + now));
  // Only empty fields are filled: 's-a2' is cancelled but keeps 'own error' and 55, while 's-b'
  // gets the message and the current time in both. The updated_at of 's-a1' is still 1, so the
  // finished attempt was not written.
  EXPECT_THAT(query_rows(c, "SELECT id, status, error_message, finished_at, updated_at FROM orchestration_step_attempts "
                            "ORDER BY id"),
              ElementsAre("s-a1|succeeded|NULL|3|1", "s-a2|cancelled|own error|55|" + now,
                          "s-b|cancelled|" + m + "|" + now + "|" + now));
  // The cancelled approvals are signed 'system', which sets them apart from a person's decision.
  // 'ap3' was approved before and keeps its NULL fields, as the repair takes pending approvals
  // only.
  EXPECT_THAT(query_rows(c, "SELECT id, status, decided_at, decided_by, note FROM orchestration_approvals ORDER BY id"),
              ElementsAre("ap1|cancelled|" + now + "|system|keep", "ap2|cancelled|" + now + "|system|" + m,
                          "ap3|approved|NULL|NULL|NULL"));
  // The stored counter ends at 12, the number of the last event, so a later event cannot collide.
  // The key may stay NULL because the run is now finished, and the guards ask for a key on
  // unfinished runs only.
  EXPECT_THAT(query_rows(c, "SELECT id, status, error_message, finished_at, last_event_seq, project_key "
                            "FROM orchestration_runs ORDER BY id"),
              ElementsAre("gone|failed|" + m + "|" + now + "|12|NULL", "gone-finished|succeeded|NULL|NULL|0|NULL"));
}

// Stored keys against current ones: a match is left alone, a changed or
// unresolvable identity parks an unfinished run in 'waiting_user' (and a
// finished one keeps its key), a blank key is filled whatever the status.
// Running the convergence again adds nothing: the parked runs already carry
// the same message.
TEST(ProjectKeyConvergence, StoredKeysAreCheckedAgainstTheProjectPaths) {
  OrchestrationFile file;
  Connection& c = *file.connection;
  // The unfinished runs 'match' and 'moved' get different folders, so they do not belong to one
  // project and the duplicate repair finds nothing to fail among them.
  const std::string here = file.folder("here");
  const std::string matched = file.folder("matched");
  const std::string blank = file.folder("blank");
  file.run("match", matched, matched, "running");
  file.run("moved", here, "/old/place", "running");
  file.run("moved-finished", here, "/old/finished", "succeeded");
  // The spaces around the key are deliberate: messages and payload show it trimmed, as /lost/key,
  // while the column keeps the original text.
  file.run("lost", file.missing("lost"), "  /lost/key ", "paused");
  // Three spaces count as no key. Since the folder exists, the key can be filled even though the
  // run is cancelled.
  file.run("blank-finished", blank, "   ", "cancelled");
  time::ManualClock clock(time::from_unix_millis(kNowMs));
  ASSERT_TRUE(migrate_orchestration_project_keys(c, clock).has_value());

  // Names both identities, so whoever reviews the run can tell where it was recorded and where its
  // path leads now.
  const std::string moved_message =
      "Orchestration project identity changed since this lease was recorded; manual review is required (stored: "
      "/old/place, current: " + here + ").";
  const std::string lost_message =
      "Orchestration project identity can no longer be resolved; manual review is required while retaining the "
      "stored lease /lost/key: " + std::string(kNoSuchFolder);
  const std::string now = std::to_string(kNowMs);
  // Filling the blank key leaves updated_at at 1, and 'moved-finished' keeps /old/finished
  // although its folder resolves to another path. The two parked runs keep their stored keys too,
  // the padded one with its spaces, and only these two get a new updated_at.
  EXPECT_THAT(query_rows(c, "SELECT id, status, project_key, ifnull(error_message, '-'), updated_at "
                            "FROM orchestration_runs ORDER BY id"),
              ElementsAre("blank-finished|cancelled|" + blank + "|-|1", "lost|waiting_user|  /lost/key |" + lost_message + "|" + now,
                          "match|running|" + matched + "|-|1", "moved|waiting_user|/old/place|" + moved_message + "|" + now,
                          "moved-finished|succeeded|/old/finished|-|1"));
  const auto first_events = file.events();
  // Only the parked runs have events; filling a key records none. For 'lost' the current key is
  // null because nothing could be resolved. The trigger differs from the 'run.lease_repair' of
  // failed runs, so parked and failed runs can be told apart by their events.
  EXPECT_THAT(first_events,
              ElementsAre("lost|1|-|run.status_changed|{\"from\":\"paused\",\"to\":\"waiting_user\",\"error\":\"" +
                              lost_message + "\",\"storedProjectKey\":\"/lost/key\",\"currentProjectKey\":null,"
                              "\"trigger\":\"run.lease_identity_mismatch\"}|" + now,
                          "moved|1|-|run.status_changed|{\"from\":\"running\",\"to\":\"waiting_user\",\"error\":\"" +
                              moved_message + "\",\"storedProjectKey\":\"/old/place\",\"currentProjectKey\":\"" + here +
                              "\",\"trigger\":\"run.lease_identity_mismatch\"}|" + now));

  // The clock moves on by a minute so that a needless second write would show: updated_at would
  // become kNowMs + 60'000 instead of staying at kNowMs.
  clock.set(time::from_unix_millis(kNowMs + 60'000));
  ASSERT_TRUE(migrate_orchestration_project_keys(c, clock).has_value());
  EXPECT_EQ(file.events(), first_events);
  EXPECT_THAT(query_rows(c, "SELECT updated_at FROM orchestration_runs WHERE id IN ('lost', 'moved')"),
              ElementsAre(now, now));

  // With another message the parked run is updated and gets a new event.
  ASSERT_TRUE(quarantine_project_key_mismatch(c, "lost", "waiting_user", lost_message, "/lost/key", std::nullopt,
                                              "another reason", clock)
                  .has_value());
  // The first convergence recorded event 1, so the direct call with a new reason takes number 2.
  // The status was 'waiting_user' already; it is the changed message that makes the write
  // necessary.
  EXPECT_THAT(query_rows(c, "SELECT status, error_message, last_event_seq FROM orchestration_runs WHERE id = 'lost'"),
              ElementsAre("waiting_user|another reason|2"));
}

// Of the unfinished runs of one project only one survives: a run with a
// merge in flight first, then the latest update, then the latest creation,
// then the greatest id. The others are failed as superseded, with their open
// steps and pending approvals, and their events.
TEST(ProjectKeyConvergence, DuplicateActiveRunsLeaveOneSurvivor) {
  OrchestrationFile file;
  Connection& c = *file.connection;
  const std::string p = file.folder("p");
  const std::string q = file.folder("q");
  // Loses to 'newer' on update time, 100 against 300, and can survive only through its merge in
  // flight. Failing it would abandon a merge that may already have begun.
  file.run("older-merging", p, p, "running", 100, 100);
  // Has no key yet, so it is recognised as a duplicate of 'older-merging' only if the key is
  // derived from its path before duplicates are looked for. Its counter of 3 makes 4 the next
  // event number.
  file.run("newer", p, std::nullopt, "running", 200, 300, 3);
  // Has the latest times of all runs in this project, but it is finished and so neither wins nor
  // gets failed.
  file.run("done", p, p, "succeeded", 400, 400);
  // Both runs have creation and update times of 1 and no merge, so the id decides: 'tie-b' is
  // greater than 'tie-a' and survives.
  file.run("tie-a", q, q, "queued");
  file.run("tie-b", q, q, "queued");
  // The merge operation refers to its step by node id and attempt ('merge', 1), not by the attempt
  // row's id 'm'. Both the merging step and the operation belong to 'older-merging'; the open step
  // and the pending approval of 'newer' are there to be closed along with it.
  exec(c, R"sql(
    INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at) VALUES
      ('m', 'older-merging', 'merge', 1, 'merging', 1, 1),
      ('n1', 'newer', 'n1', 1, 'running', 1, 1);
    INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, target_branch,
      source_sha, target_sha, status, created_at) VALUES ('k', 'older-merging', 'merge', 1, 'f', 'main', 'a', 'b',
      'intent', 1);
    INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, prompt, status, requested_at)
      VALUES ('apn', 'newer', 'n1', 1, 'command', 'p', 'pending', 5);
  )sql");
  time::ManualClock clock(time::from_unix_millis(kNowMs));
  ASSERT_TRUE(migrate_orchestration_project_keys(c, clock).has_value());

  const std::string superseded = "Superseded while repairing duplicate active orchestrations for this project.";
  // Approvals get a sentence of their own as their note, while runs and steps share the superseded
  // one.
  const std::string expiry = "Approval expired while repairing duplicate active orchestrations for this project.";
  const std::string at = std::to_string(kRepairedAtMs);
  // The counters follow the events: 'newer' goes from 3 to 6 through one approval, one step and
  // the run itself, and 'tie-a' from 0 to 1 because it has neither steps nor approvals. Survivors
  // keep their counter at 0.
  EXPECT_THAT(query_rows(c, "SELECT id, status, ifnull(error_message, '-'), ifnull(finished_at, '-'), last_event_seq "
                            "FROM orchestration_runs ORDER BY id"),
              ElementsAre("done|succeeded|-|-|0", "newer|failed|" + superseded + "|" + at + "|6",
                          "older-merging|running|-|-|0", "tie-a|failed|" + superseded + "|" + at + "|1",
                          "tie-b|queued|-|-|0"));
  // Approval first, then step, then run, as for a missing checkout. The run's payload has no
  // trigger here, whereas those of the approval and the step carry one.
  EXPECT_THAT(file.events(),
              ElementsAre("newer|4|n1|approval.resolved|{\"approvalId\":\"apn\",\"status\":\"cancelled\",\"attempt\":1,"
                          "\"snapshotSha\":null,\"automatic\":true,\"note\":\"" + expiry +
                              "\",\"trigger\":\"run.lease_repair\"}|" + at,
                          "newer|5|n1|step.status_changed|{\"attempt\":1,\"from\":\"running\",\"to\":\"cancelled\","
                          "\"sessionId\":null,\"error\":\"" + superseded + "\",\"trigger\":\"run.lease_repair\"}|" + at,
                          "newer|6|-|run.status_changed|{\"from\":\"running\",\"to\":\"failed\",\"error\":\"" +
                              superseded + "\"}|" + at,
                          "tie-a|1|-|run.status_changed|{\"from\":\"queued\",\"to\":\"failed\",\"error\":\"" +
                              superseded + "\"}|" + at));
  // The survivor's merging step stays open, so the merge can still be carried on.
  EXPECT_THAT(query_rows(c, "SELECT id, status, ifnull(error_message, '-'), ifnull(finished_at, '-') "
                            "FROM orchestration_step_attempts ORDER BY id"),
              ElementsAre("m|merging|-|-", "n1|cancelled|" + superseded + "|" + at));
  EXPECT_THAT(query_rows(c, "SELECT status, decided_at, decided_by, note FROM orchestration_approvals"),
              ElementsAre("cancelled|" + at + "|system|" + expiry));
  // Temporary tables live as long as their connection, and the caller goes on using this one after
  // the repair. The question has to be put on the same connection, since another would not see
  // them.
  EXPECT_THAT(query_rows(c, "SELECT name FROM sqlite_temp_master"), IsEmpty());
}

// A failure half-way through the convergence ends the start with its error
// and leaves keys, statuses, events and the index as they were.
TEST(ProjectKeyConvergence, FailureRollsEverythingBack) {
  TempDir dir;
  const std::string root = std::filesystem::canonical(dir.path()).string();
  { Database db = open_main(dir.db_path()); }
  {
    // Dropping the insert trigger is enough, because both runs come without a key. The folder of
    // 'fill' exists, so the convergence has a key to write for it; 'gone' has to be failed, and
    // its first event would take number 1, which is occupied. The unique constraint on the event
    // number then stops the repair.
    Connection c = open_raw(dir.db_path());
    exec(c, "DROP TRIGGER trg_orchestration_runs_active_project_key_insert;"
            "INSERT INTO orchestration_runs (id, project_path, objective, plan_json, status, created_at, updated_at) "
            "VALUES ('fill', '" + root + "', 'g', '{}', 'running', 1, 1), "
            "('gone', '" + root + "/deleted', 'g', '{}', 'running', 1, 1);"
            // An event already holding the number the repair would take.
            "INSERT INTO orchestration_events (run_id, seq, event_type, created_at) VALUES ('gone', 1, 'x', 1);");
  }
  // Taken on a connection that is closed again before the start, so the snapshot holds the seeded
  // rows and no open connection gets in the way.
  auto before = [&] {
    Connection c = open_raw(dir.db_path());
    return std::pair(testing::schema_dump(c), testing::row_dump(c));
  }();
  // Called directly instead of through open_main, because the test needs the error and not an open
  // database.
  auto opened = open_main_database(dir.db_path());
  ASSERT_FALSE(opened.has_value());
  EXPECT_THAT(opened.error().display(),
              HasSubstr("Database error: Insert orchestration repair event failed: UNIQUE constraint failed"));
  Connection c = open_raw(dir.db_path());
  // Equal row dumps mean that 'fill' still has no key and 'gone' is still running: neither the
  // writes before the failing insert nor those around it were kept.
  EXPECT_EQ(testing::row_dump(c), before.second);
  EXPECT_THAT(testing::object_names(c, "index"), Contains("idx_orchestration_runs_one_active_project"));
}

// A row the convergence cannot read (a value of another storage class in
// any column it reads) ends the start with the reader's sentence and the
// column, and changes nothing; it is never read as a text it does not hold.
TEST(ProjectKeyConvergence, AnUnreadableRowEndsTheStart) {
  // The SQL in rows is run after the run 'gone' has been inserted, and error is the part of the
  // start's message that has to name the reading step and the column.
  struct Case {
    const char* rows;
    const char* error;
  };
  // SQLite keeps a blob as a blob even in a TEXT column, so these rows can be stored without
  // complaint and fail only when read as text. The first case stops at the run itself. The other
  // two leave the run without a key, so the repair goes on to its open steps and pending approvals
  // and meets the blob there.
  const Case cases[] = {
      {"UPDATE orchestration_runs SET project_key = X'6b6579' WHERE id = 'gone';",
       "Decode orchestration project keys failed: Invalid column type Blob at index: 3, name: project_key"},
      {"INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, session_id, created_at, "
       "updated_at) VALUES ('s', 'gone', 'a', 1, 'running', X'00', 1, 1);",
       "Decode steps with missing orchestration checkout failed: Invalid column type Blob at index: 3, name: "
       "session_id"},
      {"INSERT INTO orchestration_approvals (id, run_id, step_id, attempt, kind, prompt, status, requested_at, note) "
       "VALUES ('ap', 'gone', 'a', 1, 'command', 'p', 'pending', 1, X'00');",
       "Decode approvals with missing orchestration checkout failed: Invalid column type Blob at index: 4, name: "
       "note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    TempDir dir;
    const std::string root = std::filesystem::canonical(dir.path()).string();
    { Database db = open_main(dir.db_path()); }
    {
      Connection raw = open_raw(dir.db_path());
      // The insert trigger would refuse the run without a key. The update trigger goes as well
      // because the first case changes the key of a run that is still unfinished.
      exec(raw, "DROP TRIGGER trg_orchestration_runs_active_project_key_insert;"
                "DROP TRIGGER trg_orchestration_runs_active_project_key_update;"
                "INSERT INTO orchestration_runs (id, project_path, objective, plan_json, status, created_at, "
                "updated_at) VALUES ('gone', '" + root + "/deleted', 'g', '{}', 'running', 1, 1);" + c.rows);
    }
    // The snapshot includes the blob, so the comparison below also shows that the unreadable value
    // was not replaced or converted.
    const std::vector<std::string> before = [&] {
      Connection raw = open_raw(dir.db_path());
      return testing::row_dump(raw);
    }();
    auto opened = open_main_database(dir.db_path());
    ASSERT_FALSE(opened.has_value());
    EXPECT_THAT(opened.error().display(), HasSubstr(c.error));
    Connection raw = open_raw(dir.db_path());
    EXPECT_EQ(testing::row_dump(raw), before);
  }
}

// After start-up the database itself keeps the rule: no unfinished run
// without a key, no two unfinished runs with one key.
TEST(ProjectKeyConvergence, GuardsHoldAfterStartUp) {
  TempDir dir;
  Database db = open_main(dir.db_path());
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                // All four rows use one path and differ only in id, key and status, so what is
                // refused depends on the key and the status alone.
                const std::string insert =
                    "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, "
                    "created_at, updated_at) VALUES (?1, '/p', ?2, 'g', '{}', ?3, 1, 1)";
                // A key of one space has to be refused like a missing one; otherwise blank keys
                // would get round the rule.
                auto keyless = c.execute(insert, "a", std::optional<std::string>(" "), "running");
                EXPECT_FALSE(keyless.has_value());
                // The error may be read only when there is one; a wrongly accepted insert is
                // already reported by the line above.
                if (!keyless.has_value()) {
                  EXPECT_THAT(keyless.error().message, HasSubstr("nonterminal orchestration requires project_key"));
                }
                // 'b' takes the key /p. 'c' is refused although its status is 'queued' and not
                // 'running', since the rule spans the unfinished statuses together. 'd' needs no
                // key because it is finished.
                EXPECT_TRUE(c.execute(insert, "b", std::optional<std::string>("/p"), "running").has_value());
                EXPECT_FALSE(c.execute(insert, "c", std::optional<std::string>("/p"), "queued").has_value());
                EXPECT_TRUE(c.execute(insert, "d", std::optional<std::string>(), "succeeded").has_value());
                return {};
              }).has_value());
}

// Appending takes the next number from the run's own counter, stores the event under it and moves
// both the counter and updated_at of the run, so that each later append continues from there.
TEST(RepairEvents, AreNumberedFromTheRunsLastEvent) {
  OrchestrationFile file;
  Connection& c = *file.connection;
  file.run("r", "/p", "/p", "running", 1, 1, 7);
  json::Object payload;
  payload.insert_or_assign("k", json::Value("v"));
  ASSERT_TRUE(append_orchestration_repair_event(c, "r", std::string("n"), "step.status_changed",
                                                json::Value(payload), 99)
                  .has_value());
  EXPECT_THAT(file.events(), ElementsAre("r|8|n|step.status_changed|{\"k\":\"v\"}|99"));
  // The counter went from 7 to 8, and updated_at took the time passed in, 99, not one read from a
  // clock.
  EXPECT_THAT(query_rows(c, "SELECT last_event_seq, updated_at FROM orchestration_runs"), ElementsAre("8|99"));
  // For an unknown run no number can be allocated, so the call fails before an event is stored and
  // the count below stays at 1.
  auto missing = append_orchestration_repair_event(c, "nope", std::nullopt, "run.status_changed", json::Value(payload), 1);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(),
            "Database error: Allocate orchestration repair event sequence failed: run nope was not found");
  EXPECT_EQ(file.events().size(), 1u);
}

// Managed sessions from older releases (no settled_at, a UNIQUE constraint,
// a foreign key) are rebuilt keeping their rows; afterwards only one
// unsettled session per run, step, attempt and purpose is admitted.
TEST(ManagedSessionLifecycle, OldTablesAreRebuilt) {
  struct Case {
    const char* name;
    const char* legacy;
    const char* expected_settled;
  };
  // The first table has no settled_at, so its row becomes an unsettled session with NULL; in the
  // second the existing 9 must survive. The legacy SQL creates no run 'r', yet the row has to be
  // kept in both cases.
  const Case cases[] = {
      {"no settled_at, UNIQUE and foreign key", R"sql(
        CREATE TABLE orchestration_managed_sessions (session_id TEXT PRIMARY KEY,
          run_id TEXT NOT NULL REFERENCES orchestration_runs(id) ON DELETE CASCADE, step_id TEXT NOT NULL,
          attempt INTEGER NOT NULL, purpose TEXT NOT NULL, created_at INTEGER NOT NULL,
          UNIQUE (run_id, step_id, attempt, purpose));
        INSERT INTO orchestration_managed_sessions VALUES ('ms', 'r', 's', 1, 'agent_turn', 5);
      )sql",
       "ms|r|s|1|agent_turn|5|NULL"},
      {"settled_at and a foreign key", R"sql(
        CREATE TABLE orchestration_managed_sessions (session_id TEXT PRIMARY KEY,
          run_id TEXT NOT NULL REFERENCES orchestration_runs(id), step_id TEXT NOT NULL, attempt INTEGER NOT NULL,
          purpose TEXT NOT NULL, created_at INTEGER NOT NULL, settled_at INTEGER);
        INSERT INTO orchestration_managed_sessions VALUES ('ms', 'r', 's', 1, 'agent_turn', 5, 9);
      )sql",
       "ms|r|s|1|agent_turn|5|9"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    TempDir dir;
    Database db = start_on_legacy_file(dir.db_path(), test.legacy);
    ASSERT_TRUE(db.with_connection([&](Connection& c) -> Result<void> {
                  // Selecting every column also pins their order: the insert below gives its
                  // values without column names and relies on settled_at being last.
                  EXPECT_THAT(query_rows(c, "SELECT * FROM orchestration_managed_sessions"),
                              ElementsAre(test.expected_settled));
                  EXPECT_THAT(query_rows(c, "SELECT COUNT(*) FROM pragma_foreign_key_list('orchestration_managed_sessions')"),
                              ElementsAre("0"));
                  // Origin 'u' marks indexes that SQLite makes for a UNIQUE constraint. The index
                  // that admits one unsettled session comes from a CREATE INDEX statement and so
                  // is not counted here.
                  EXPECT_THAT(query_rows(c, "SELECT COUNT(*) FROM pragma_index_list('orchestration_managed_sessions') "
                                            "WHERE origin = 'u'"),
                              ElementsAre("0"));
                  // The three rows agree in run, step, attempt and purpose and differ in id and
                  // settled_at. The settled one and the first open one are accepted together,
                  // which the old UNIQUE constraint would have refused; the second open one is
                  // refused.
                  const std::string insert = "INSERT INTO orchestration_managed_sessions VALUES (?1, 'r2', 's', 1, "
                                             "'private_review', 1, ?2)";
                  EXPECT_TRUE(c.execute(insert, "settled", std::optional<std::int64_t>(3)).has_value());
                  EXPECT_TRUE(c.execute(insert, "open", std::optional<std::int64_t>()).has_value());
                  EXPECT_FALSE(c.execute(insert, "second-open", std::optional<std::int64_t>()).has_value());
                  return {};
                }).has_value());
  }
}

// A current table is not rebuilt, but a missing index comes back at the next
// start.
TEST(ManagedSessionLifecycle, MissingIndexComesBack) {
  TempDir dir;
  { Database db = open_main(dir.db_path()); }
  {
    Connection c = open_raw(dir.db_path());
    // The row is there to show that restoring the index does not cost any data.
    exec(c, "DROP INDEX idx_orchestration_managed_sessions_one_active_purpose;"
            "INSERT INTO orchestration_managed_sessions VALUES ('ms', 'r', 's', 1, 'agent_turn', 5, NULL)");
  }
  Database db = open_main(dir.db_path());
  ASSERT_TRUE(db.with_connection([](Connection& c) -> Result<void> {
                EXPECT_THAT(testing::object_names(c, "index"),
                            Contains("idx_orchestration_managed_sessions_one_active_purpose"));
                EXPECT_THAT(query_rows(c, "SELECT session_id FROM orchestration_managed_sessions"), ElementsAre("ms"));
                return {};
              }).has_value());
}

// A running run of plan schema 2 with a live step never admitted against its
// budget goes to 'recovering'; schema 1, or an admitted step, stays running.
TEST(OrchestrationMigrations, UnadmittedRunningRunsGoToRecovery) {
  TempDir dir;
  const std::string root = std::filesystem::canonical(dir.path()).string();
  // Each run gets an existing folder of its own and the resolved path as its key. Otherwise the
  // project-key convergence of the same start would fail or park the runs, and their status would
  // say nothing about budget admission.
  for (const char* project : {"a", "b", "c"}) std::filesystem::create_directory(dir.path() / project);
  { Database db = open_main(dir.db_path()); }
  {
    Connection c = open_raw(dir.db_path());
    // 'v1' differs from 'v2' only in its plan's schema version, so it shows that the version
    // matters. The step of 'admitted' has an admission time of 5, so its run has nothing to
    // recover from.
    exec(c, "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, "
            "created_at, updated_at) VALUES "
            "('v2', '" + root + "/a', '" + root + "/a', 'g', '{\"schemaVersion\":2}', 'running', 1, 1), "
            "('v1', '" + root + "/b', '" + root + "/b', 'g', '{\"schemaVersion\":1}', 'running', 1, 1), "
            "('admitted', '" + root + "/c', '" + root + "/c', 'g', '{\"schemaVersion\":2}', 'running', 1, 1);"
            "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, budget_admitted_at, "
            "created_at, updated_at) VALUES ('s1', 'v2', 'n', 1, 'waiting_approval', NULL, 1, 1), "
            "('s2', 'v1', 'n', 1, 'waiting_approval', NULL, 1, 1), ('s3', 'admitted', 'n', 1, 'running', 5, 1, 1)");
  }
  // The start uses the real clock, so the test can give only a lower bound. Cutting it to whole
  // seconds keeps it valid for a stamp of either resolution: at 10'500 ms the bound is 10'000, and
  // a stamp of 10'000 or 10'700 passes.
  const std::int64_t before = time::unix_seconds() * 1000;
  { Database db = open_main(dir.db_path()); }
  Connection c = open_raw(dir.db_path());
  // The comparison gives 1 for a row written during this start and 0 for the two that still have
  // an updated_at of 1.
  EXPECT_THAT(query_rows(c, "SELECT id, status, updated_at >= " + std::to_string(before) +
                                " FROM orchestration_runs ORDER BY id"),
              ElementsAre("admitted|running|0", "v1|running|0", "v2|recovering|1"));
}

}  // namespace
}  // namespace qz::storage
