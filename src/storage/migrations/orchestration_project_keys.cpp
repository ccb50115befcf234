// Orchestration project-key convergence: every unfinished run ends with a
// non-blank project key of its own, enforced from then on by a unique index
// and two triggers.
#include <fmt/format.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json/value.hpp"
#include "core/time/clock.hpp"
#include "storage/canonical_path.hpp"
#include "storage/connection.hpp"
#include "storage/migrations/migration_framework.hpp"
#include "storage/migrations/orchestration_repair_internal.hpp"
#include "storage/query/row.hpp"
#include "storage/records/list_row_mappers.hpp"
#include "storage/schema/schema_internal.hpp"

namespace qz::storage::migration {

namespace project_keys_detail {

// Goes into the "trigger" key of the events written by fail_run_without_checkout. The SQL in
// kDuplicateRepair spells the same text as a literal, so the two have to change together.
constexpr std::string_view kLeaseRepairTrigger = "run.lease_repair";
// Replaces the error_message of each superseded run, but is only a fallback for its steps: a step
// that already holds an error keeps it, in its row and in its event.
constexpr std::string_view kSupersededMessage =
    "Superseded while repairing duplicate active orchestrations for this project.";
// Used only where a pending approval has no note of its own. COALESCE keeps an existing note both
// in the row and in the "approval.resolved" payload.
constexpr std::string_view kExpiryNote =
    "Approval expired while repairing duplicate active orchestrations for this project.";

// A row that cannot be read (NULL in a required column, a value of another
// storage class, text that is not UTF-8) fails the read and so the start: it
// is never taken for a text it does not hold.
using RunKeyRow = OrchestrationRunKeyRow;
using OpenStep = OpenStepAttemptRow;
using PendingApproval = PendingApprovalRow;

// Has to name the same statuses as the NOT IN list that ranks runs in kDuplicateRepair. Any other
// text, an unknown status included, counts as unfinished and so makes the run subject to parking,
// failing and ranking. 'skipped' ends a step but not a run.
bool is_terminal_run_status(std::string_view status) {
  return status == "succeeded" || status == "failed" || status == "cancelled";
}

// Returns a view into `text`, so the result must not outlive it. For "  a b\n" first is 2 and last
// is 4, and substr(2, 3) gives "a b"; the inner space stays. Only the six ASCII characters listed
// count as white space.
std::string_view trim_white_space(std::string_view text) {
  constexpr std::string_view kWhiteSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kWhiteSpace);
  // Empty and all-blank text both end here with an empty view. Going on would call substr with
  // npos, which throws out_of_range.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kWhiteSpace);
  return text.substr(first, last - first + 1);
}

// An absent value becomes a default-constructed json::Value, so the key is still present in the
// payload and its shape does not depend on the data.
json::Value optional_text(const std::optional<std::string>& value) {
  return value.has_value() ? json::Value(*value) : json::Value();
}

json::Value optional_integer(const std::optional<std::int64_t>& value) {
  return value.has_value() ? json::Value(*value) : json::Value();
}

// Loads finished runs too, because a finished run without a key may still get one. There is no
// ORDER BY: converge_run settles each run by itself, and the choice between runs of one project is
// left to repair_duplicate_active_runs, so the row order does not matter. One row that fails to
// decode fails the whole read.
Result<std::vector<RunKeyRow>> read_runs(Connection& connection) {
  QZ_TRY(Statement select,
         with_context(connection.prepare(
                          "SELECT id, project_path, status, project_key, error_message FROM orchestration_runs"),
                      "Read orchestration project keys failed: "));
  std::vector<RunKeyRow> runs;
  while (true) {
    QZ_TRY(bool row, with_context(select.step(), "Query orchestration project keys failed: "));
    if (!row) break;
    QZ_TRY(RunKeyRow run, with_context(map_orchestration_run_key_row(Row(select)),
                                       "Decode orchestration project keys failed: "));
    runs.push_back(std::move(run));
  }
  return runs;
}

// The status list must match the one in the step UPDATE of fail_run_without_checkout. A status
// open here but not there would give an event for a step that was never cancelled, and the reverse
// would cancel a step without an event. The sort order becomes the order of the step events.
Result<std::vector<OpenStep>> read_open_steps(Connection& connection, const std::string& run_id) {
  QZ_TRY(Statement select,
         with_context(connection.prepare("SELECT node_id, attempt, status, session_id, error_message "
                                         "FROM orchestration_step_attempts WHERE run_id = ?1 "
                                         "AND status NOT IN ('succeeded', 'failed', 'skipped', 'cancelled') "
                                         "ORDER BY node_id, attempt"),
                      "Read steps with missing orchestration checkout failed: "));
  QZ_TRY_VOID(with_context(select.bind_all(run_id), "Query steps with missing orchestration checkout failed: "));
  std::vector<OpenStep> steps;
  while (true) {
    QZ_TRY(bool row, with_context(select.step(), "Query steps with missing orchestration checkout failed: "));
    if (!row) break;
    QZ_TRY(OpenStep step, with_context(map_open_step_attempt_row(Row(select)),
                                       "Decode steps with missing orchestration checkout failed: "));
    steps.push_back(std::move(step));
  }
  return steps;
}

// The id breaks ties between approvals requested at the same time, so the events get a fixed
// order. It is the same order that the duplicate repair uses in its ROW_NUMBER over approvals.
Result<std::vector<PendingApproval>> read_pending_approvals(Connection& connection, const std::string& run_id) {
  QZ_TRY(Statement select,
         with_context(connection.prepare("SELECT id, step_id, attempt, snapshot_sha, note FROM orchestration_approvals "
                                         "WHERE run_id = ?1 AND status = 'pending' ORDER BY requested_at, id"),
                      "Read approvals with missing orchestration checkout failed: "));
  QZ_TRY_VOID(with_context(select.bind_all(run_id), "Query approvals with missing orchestration checkout failed: "));
  std::vector<PendingApproval> approvals;
  while (true) {
    QZ_TRY(bool row, with_context(select.step(), "Query approvals with missing orchestration checkout failed: "));
    if (!row) break;
    QZ_TRY(PendingApproval approval, with_context(map_pending_approval_row(Row(select)),
                                                  "Decode approvals with missing orchestration checkout failed: "));
    approvals.push_back(std::move(approval));
  }
  return approvals;
}

// Fails an unfinished run whose checkout is gone and that never had a key:
// its open steps are cancelled and its pending approvals expired, with one
// event per approval, one per step and one for the run, in that order.
Result<void> fail_run_without_checkout(Connection& connection, const RunKeyRow& run, const std::string& message,
                                       const time::Clock& clock) {
  // Read once, so the rows changed here and all events of this repair carry the same time.
  const std::int64_t now_ms = time::unix_millis(clock);
  // Steps and approvals are read before either table is updated. Afterwards the status filters
  // would match nothing, and the previous step status that the event reports as "from" would be
  // lost.
  QZ_TRY(std::vector<OpenStep> steps, read_open_steps(connection, run.id));
  QZ_TRY(std::vector<PendingApproval> approvals, read_pending_approvals(connection, run.id));
  // COALESCE keeps an error or finish time the step already has; only updated_at is always
  // overwritten. A step with error_message 'timeout' and no finished_at keeps 'timeout' and gets
  // now_ms as its finish.
  QZ_TRY_VOID(with_context(
      connection.execute("UPDATE orchestration_step_attempts SET status = 'cancelled', "
                         "error_message = COALESCE(error_message, ?2), finished_at = COALESCE(finished_at, ?3), "
                         "updated_at = ?3 WHERE run_id = ?1 "
                         "AND status NOT IN ('succeeded', 'failed', 'skipped', 'cancelled')",
                         run.id, message, now_ms),
      "Terminalize steps with missing orchestration checkout failed: "));
  // The events are built from the rows read above, not from the table, so they may be appended
  // before the UPDATE that expires the approvals. A failed append returns at once and leaves the
  // undoing to the caller's transaction.
  for (const PendingApproval& approval : approvals) {
    json::Object payload;
    payload.insert_or_assign("approvalId", json::Value(approval.id));
    payload.insert_or_assign("status", json::Value("cancelled"));
    payload.insert_or_assign("attempt", optional_integer(approval.attempt));
    payload.insert_or_assign("snapshotSha", optional_text(approval.snapshot_sha));
    payload.insert_or_assign("automatic", json::Value(true));
    // Mirrors COALESCE(note, ?3) in the UPDATE below, so the event shows the note that the row
    // ends up with. Changing one without the other would make log and table disagree.
    payload.insert_or_assign("note", json::Value(approval.note.value_or(message)));
    payload.insert_or_assign("trigger", json::Value(kLeaseRepairTrigger));
    QZ_TRY_VOID(append_orchestration_repair_event(connection, run.id, approval.step_id, "approval.resolved",
                                                  json::Value(std::move(payload)), now_ms));
  }
  QZ_TRY_VOID(with_context(connection.execute("UPDATE orchestration_approvals SET status = 'cancelled', "
                                              "decided_at = ?2, decided_by = 'system', note = COALESCE(note, ?3) "
                                              "WHERE run_id = ?1 AND status = 'pending'",
                                              run.id, now_ms, message),
                           "Expire approvals with missing orchestration checkout failed: "));
  // Appended after the approval events, since every append takes the next sequence number of the
  // run. With two approvals and one step on a run whose last number is 7, the approvals get 8 and
  // 9, the step 10 and the run itself 11.
  for (const OpenStep& step : steps) {
    json::Object payload;
    payload.insert_or_assign("attempt", json::Value(step.attempt));
    payload.insert_or_assign("from", json::Value(step.status));
    payload.insert_or_assign("to", json::Value("cancelled"));
    payload.insert_or_assign("sessionId", optional_text(step.session_id));
    // The same fallback as COALESCE(error_message, ?2) in the step UPDATE: the step's own error
    // wins over the message.
    payload.insert_or_assign("error", json::Value(step.error_message.value_or(message)));
    payload.insert_or_assign("trigger", json::Value(kLeaseRepairTrigger));
    QZ_TRY_VOID(append_orchestration_repair_event(connection, run.id, step.node_id, "step.status_changed",
                                                  json::Value(std::move(payload)), now_ms));
  }
  // Unlike for steps, the run's earlier error_message is replaced, so the reason for this failure
  // is what remains. An existing finished_at is kept.
  QZ_TRY_VOID(with_context(connection.execute("UPDATE orchestration_runs SET status = 'failed', error_message = ?2, "
                                              "finished_at = COALESCE(finished_at, ?3), updated_at = ?3 WHERE id = ?1",
                                              run.id, message, now_ms),
                           "Terminalize orchestration with missing checkout failed: "));
  json::Object payload;
  payload.insert_or_assign("from", json::Value(run.status));
  payload.insert_or_assign("to", json::Value("failed"));
  payload.insert_or_assign("error", json::Value(message));
  payload.insert_or_assign("trigger", json::Value(kLeaseRepairTrigger));
  // The event concerns the run as a whole, hence no step id. The append also sets updated_at, to
  // the same now_ms that the UPDATE above has just written.
  return append_orchestration_repair_event(connection, run.id, std::nullopt, "run.status_changed",
                                           json::Value(std::move(payload)), now_ms);
}

// Settles one run by three facts: whether it is unfinished, whether it has a non-blank key, and
// whether its path resolves. A missing key is filled in from a resolved path, for finished runs as
// well. An unfinished run with a key is left alone if the key matches, and parked if it differs or
// the path no longer resolves. An unfinished run with neither key nor path is failed. A finished
// run with neither stays as it is.
template <class DropIndexOnce>
Result<void> converge_run(Connection& connection, const RunKeyRow& run, const time::Clock& clock,
                          DropIndexOnce& drop_index_once) {
  const bool unfinished = !is_terminal_run_status(run.status);
  std::optional<std::string> stored;
  // NULL, empty and blank keys all leave `stored` empty and are treated alike, as missing. The
  // comparison and the messages below use the trimmed text.
  if (run.project_key.has_value()) {
    std::string_view trimmed = trim_white_space(*run.project_key);
    if (!trimmed.empty()) stored = std::string(trimmed);
  }
  // A finished run that has its key is never changed: resolving its path
  // would only cost a file-system walk per historical run.
  if (stored.has_value() && !unfinished) return {};
  // Holds either the key the path stands for now or an error, whose display text ends up in the
  // messages further down.
  auto current = canonicalize_display_path(run.project_path);
  if (current.has_value()) {
    if (!stored.has_value()) {
      // Must come before the key is written. Two unfinished runs may resolve to the same key, and
      // with the unique index still in place the second UPDATE would be refused before the
      // duplicate repair could choose a survivor.
      QZ_TRY_VOID(drop_index_once());
      QZ_TRY_VOID(with_context(
          connection.execute("UPDATE orchestration_runs SET project_key = ?1 WHERE id = ?2", *current, run.id),
          "Backfill orchestration project key failed: "));
      return {};
    }
    // An equal key needs no write, which is the common case and keeps the index in place. A
    // different key is not overwritten: the run keeps the stored one and is parked for a person to
    // decide.
    if (*stored == *current || !unfinished) return {};
    // The message is also what quarantine_project_key_mismatch compares with the run's
    // error_message to see that it is already parked. It is built only from the two keys, so it
    // comes out the same at the next start; changing its wording gives each parked run one more
    // event.
    return quarantine_project_key_mismatch(
        connection, run.id, run.status, run.error_message, *stored, *current,
        fmt::format("Orchestration project identity changed since this lease was recorded; manual review is required "
                    "(stored: {}, current: {}).",
                    *stored, *current),
        clock);
  }
  // A finished run without key or resolvable path keeps its missing key. It cannot block a
  // project, since only unfinished runs are ranked against each other.
  if (!unfinished) return {};
  const std::string path_error = current.error().display();
  // Without a resolvable path there is nothing to compare the stored key with, so the run is
  // parked rather than failed and keeps its key. std::nullopt marks the current key as unknown in
  // the event. A changed path error changes the message and so leads to a new event.
  if (stored.has_value()) {
    return quarantine_project_key_mismatch(
        connection, run.id, run.status, run.error_message, *stored, std::nullopt,
        fmt::format("Orchestration project identity can no longer be resolved; manual review is required while "
                    "retaining the stored lease {}: {}",
                    *stored, path_error),
        clock);
  }
  // With no key and no path there is no project the run could be matched to, so it is failed. That
  // also takes it out of the ranking in kDuplicateRepair, where unfinished runs with a NULL key
  // would all fall into one partition.
  return fail_run_without_checkout(
      connection, run, fmt::format("Orchestration checkout could not be resolved during migration: {}", path_error),
      clock);
}

// The duplicate repair, statement by statement (?1 is repaired_at, ?2 a
// message, where used). Of the unfinished runs of one project key the first
// survives: a run with a merge in flight ('intent'), then the most recently
// updated, then the most recently created, then the greatest id. Each other
// run is failed with its open steps and pending approvals, its events
// numbered after its last_event_seq: approvals (by requested_at, id), steps
// (by node_id, attempt), then the run.
constexpr std::string_view kPrepareDuplicateTables = R"sql(
CREATE TEMP TABLE IF NOT EXISTS orchestration_duplicate_active_runs (
  id TEXT PRIMARY KEY, previous_status TEXT NOT NULL, repaired_at INTEGER NOT NULL);
CREATE TEMP TABLE IF NOT EXISTS orchestration_duplicate_step_transitions (
  run_id TEXT NOT NULL, node_id TEXT NOT NULL, attempt INTEGER NOT NULL, previous_status TEXT NOT NULL,
  session_id TEXT, error_message TEXT, PRIMARY KEY (run_id, node_id, attempt));
CREATE TEMP TABLE IF NOT EXISTS orchestration_duplicate_approval_transitions (
  id TEXT PRIMARY KEY, run_id TEXT NOT NULL, step_id TEXT, attempt INTEGER, snapshot_sha TEXT,
  requested_at INTEGER NOT NULL, note TEXT);
DELETE FROM temp.orchestration_duplicate_active_runs;
DELETE FROM temp.orchestration_duplicate_step_transitions;
DELETE FROM temp.orchestration_duplicate_approval_transitions;
)sql";

// What a statement binds: nothing, ?1 repaired_at, or also ?2 a message.
enum class DuplicateRepairBinds { kNothing, kTime, kTimeAndSuperseded, kTimeAndExpiryNote };

// One step of the duplicate repair. `binds` has to agree with the placeholders in `sql`, because
// it alone decides which arguments repair_duplicate_active_runs passes.
struct DuplicateRepairStatement {
  std::string_view sql;
  DuplicateRepairBinds binds;
};

// The order is binding. The first three statements copy the losing runs and their open steps and
// pending approvals into the temp tables, as the updates after them erase the old statuses. Each
// event insert numbers from last_event_seq, so the counter is raised before the next insert. From
// last_event_seq 10, two approvals get 11 and 12 and the counter becomes 12; three steps get 13 to
// 15 and it becomes 15; kFailDuplicateRuns then raises it to 16 for the run event.
constexpr std::array<DuplicateRepairStatement, 9> kDuplicateRepair = {{
    {R"sql(
INSERT INTO temp.orchestration_duplicate_active_runs (id, previous_status, repaired_at)
SELECT id, status, ?1 FROM (
  SELECT r.id, r.status, ROW_NUMBER() OVER (
    PARTITION BY r.project_key
    ORDER BY EXISTS (SELECT 1 FROM orchestration_merge_operations m WHERE m.run_id = r.id AND m.status = 'intent') DESC,
             r.updated_at DESC, r.created_at DESC, r.id DESC) AS rank_in_project
  FROM orchestration_runs r
  WHERE r.status NOT IN ('succeeded', 'failed', 'cancelled'))
WHERE rank_in_project > 1
)sql",
     DuplicateRepairBinds::kTime},
    {R"sql(
INSERT INTO temp.orchestration_duplicate_step_transitions
  (run_id, node_id, attempt, previous_status, session_id, error_message)
SELECT s.run_id, s.node_id, s.attempt, s.status, s.session_id, s.error_message
FROM orchestration_step_attempts s JOIN temp.orchestration_duplicate_active_runs d ON d.id = s.run_id
WHERE s.status NOT IN ('succeeded', 'failed', 'skipped', 'cancelled')
)sql",
     DuplicateRepairBinds::kNothing},
    {R"sql(
INSERT INTO temp.orchestration_duplicate_approval_transitions
  (id, run_id, step_id, attempt, snapshot_sha, requested_at, note)
SELECT a.id, a.run_id, a.step_id, a.attempt, a.snapshot_sha, a.requested_at, a.note
FROM orchestration_approvals a JOIN temp.orchestration_duplicate_active_runs d ON d.id = a.run_id
WHERE a.status = 'pending'
)sql",
     DuplicateRepairBinds::kNothing},
    {R"sql(
UPDATE orchestration_step_attempts SET status = 'cancelled', error_message = COALESCE(error_message, ?2),
  finished_at = COALESCE(finished_at, ?1), updated_at = ?1
WHERE (run_id, node_id, attempt) IN (
  SELECT run_id, node_id, attempt FROM temp.orchestration_duplicate_step_transitions)
)sql",
     DuplicateRepairBinds::kTimeAndSuperseded},
    {R"sql(
UPDATE orchestration_approvals SET status = 'cancelled', decided_at = ?1, decided_by = 'system',
  note = COALESCE(note, ?2)
WHERE id IN (SELECT id FROM temp.orchestration_duplicate_approval_transitions)
)sql",
     DuplicateRepairBinds::kTimeAndExpiryNote},
    {R"sql(
INSERT INTO orchestration_events (run_id, seq, step_id, event_type, payload_json, created_at)
SELECT t.run_id,
  r.last_event_seq + ROW_NUMBER() OVER (PARTITION BY t.run_id ORDER BY t.requested_at, t.id),
  t.step_id, 'approval.resolved',
  json_object('approvalId', t.id, 'status', 'cancelled', 'attempt', t.attempt, 'snapshotSha', t.snapshot_sha,
              'automatic', json('true'), 'note', COALESCE(t.note, ?2), 'trigger', 'run.lease_repair'),
  ?1
FROM temp.orchestration_duplicate_approval_transitions t JOIN orchestration_runs r ON r.id = t.run_id
)sql",
     DuplicateRepairBinds::kTimeAndExpiryNote},
    {R"sql(
UPDATE orchestration_runs SET last_event_seq = last_event_seq + (
  SELECT COUNT(*) FROM temp.orchestration_duplicate_approval_transitions t WHERE t.run_id = orchestration_runs.id)
WHERE id IN (SELECT id FROM temp.orchestration_duplicate_active_runs)
)sql",
     DuplicateRepairBinds::kNothing},
    {R"sql(
INSERT INTO orchestration_events (run_id, seq, step_id, event_type, payload_json, created_at)
SELECT t.run_id,
  r.last_event_seq + ROW_NUMBER() OVER (PARTITION BY t.run_id ORDER BY t.node_id, t.attempt),
  t.node_id, 'step.status_changed',
  json_object('attempt', t.attempt, 'from', t.previous_status, 'to', 'cancelled', 'sessionId', t.session_id,
              'error', COALESCE(t.error_message, ?2), 'trigger', 'run.lease_repair'),
  ?1
FROM temp.orchestration_duplicate_step_transitions t JOIN orchestration_runs r ON r.id = t.run_id
)sql",
     DuplicateRepairBinds::kTimeAndSuperseded},
    {R"sql(
UPDATE orchestration_runs SET last_event_seq = last_event_seq + (
  SELECT COUNT(*) FROM temp.orchestration_duplicate_step_transitions t WHERE t.run_id = orchestration_runs.id)
WHERE id IN (SELECT id FROM temp.orchestration_duplicate_active_runs)
)sql",
     DuplicateRepairBinds::kNothing},
}};

// The run event of a superseded run carries no trigger key.
constexpr std::string_view kFailDuplicateRuns = R"sql(
UPDATE orchestration_runs SET status = 'failed', error_message = ?2, finished_at = COALESCE(finished_at, ?1),
  updated_at = ?1, last_event_seq = last_event_seq + 1
WHERE id IN (SELECT id FROM temp.orchestration_duplicate_active_runs)
)sql";

// Relies on kFailDuplicateRuns having run: last_event_seq is already the number of this event, and
// updated_at already holds repaired_at. The former status has to come from the temp table, as the
// run row now says 'failed'. Here the message is ?1, not ?2.
constexpr std::string_view kInsertDuplicateRunEvents = R"sql(
INSERT INTO orchestration_events (run_id, seq, step_id, event_type, payload_json, created_at)
SELECT r.id, r.last_event_seq, NULL, 'run.status_changed',
  json_object('from', d.previous_status, 'to', 'failed', 'error', ?1), r.updated_at
FROM orchestration_runs r JOIN temp.orchestration_duplicate_active_runs d ON d.id = r.id
)sql";

// Temp tables live as long as the connection, so without this they would stay around after the
// migration.
constexpr std::string_view kDropDuplicateTables = R"sql(
DROP TABLE IF EXISTS temp.orchestration_duplicate_active_runs;
DROP TABLE IF EXISTS temp.orchestration_duplicate_step_transitions;
DROP TABLE IF EXISTS temp.orchestration_duplicate_approval_transitions;
)sql";

// Needs the final keys, since it groups runs by project_key, and the caller's transaction, since
// it opens none. Parked runs count as unfinished and compete like the others. Without duplicates
// the temp tables stay empty and no run, step or approval changes, but the index and the triggers
// are still seen to.
Result<void> repair_duplicate_active_runs(Connection& connection, const time::Clock& clock) {
  constexpr std::string_view kLead = "Enforce Orchestrator active-run uniqueness failed: ";
  // Whole seconds scaled to milliseconds, so the value always ends in three zeros: 1700000000
  // seconds gives 1700000000000. fail_run_without_checkout and the quarantine use full millisecond
  // precision instead.
  const std::int64_t repaired_at = time::unix_seconds(clock) * 1000;
  QZ_TRY_VOID(run_fatal(connection, kPrepareDuplicateTables, kLead));
  for (const DuplicateRepairStatement& statement : kDuplicateRepair) {
    Result<std::int64_t, SqlError> done;
    // Each case passes exactly the values its statement names. A new enumerator needs a case here,
    // otherwise its statement would not be executed at all.
    switch (statement.binds) {
      case DuplicateRepairBinds::kNothing: done = connection.execute(statement.sql); break;
      case DuplicateRepairBinds::kTime: done = connection.execute(statement.sql, repaired_at); break;
      case DuplicateRepairBinds::kTimeAndSuperseded:
        done = connection.execute(statement.sql, repaired_at, kSupersededMessage);
        break;
      case DuplicateRepairBinds::kTimeAndExpiryNote:
        done = connection.execute(statement.sql, repaired_at, kExpiryNote);
        break;
    }
    // The first failure ends the loop with the remaining statements not run. The half-done repair
    // is undone by the rollback of the surrounding transaction.
    QZ_TRY_VOID(with_context(std::move(done), kLead));
  }
  // Comes after the array because the run event must carry the highest number, and before the
  // insert below, which reads the counter and time set here.
  QZ_TRY_VOID(with_context(connection.execute(kFailDuplicateRuns, repaired_at, kSupersededMessage), kLead));
  QZ_TRY_VOID(with_context(connection.execute(kInsertDuplicateRunEvents, kSupersededMessage), kLead));
  QZ_TRY_VOID(run_fatal(connection, kDropDuplicateTables, kLead));
  // Only now is at most one unfinished run left per key. Creating the unique index any earlier
  // would fail on the very duplicates this function removes.
  QZ_TRY_VOID(
      ensure_index_definition(connection, "idx_orchestration_runs_one_active_project", schema::kCreateProjectKeyIndex, kLead));
  return run_fatal(connection, schema::kCreateProjectKeyTriggers, kLead);
}

}  // namespace project_keys_detail

// Expects an open transaction, as a failure halfway could otherwise leave the table without its
// index. Keys are settled run by run first and duplicates afterwards, because duplicates may only
// show once the keys are filled in: two unfinished runs with different project_path texts that
// resolve to the same key look unrelated until then.
Result<void> converge_orchestration_project_keys(Connection& connection, const time::Clock& clock) {
  using namespace project_keys_detail;
  // Every run is read before the first change.
  QZ_TRY(std::vector<RunKeyRow> runs, read_runs(connection));
  // Keys are rewritten freely below, so the one-active-run index goes before
  // the first rewrite and comes back at the end; a file whose keys are all
  // current keeps it and does not pay for its rebuild.
  bool index_dropped = false;
  // The flag is shared by all converge_run calls through the capture, so the DROP is executed at
  // most once. It is set before the DROP runs; that is enough, as a failed DROP ends the
  // convergence and nothing asks again.
  auto drop_index_once = [&]() -> Result<void> {
    if (index_dropped) return {};
    index_dropped = true;
    return run_fatal(connection, "DROP INDEX IF EXISTS idx_orchestration_runs_one_active_project",
                     "Prepare orchestration project-key convergence failed: ");
  };
  for (const RunKeyRow& run : runs) QZ_TRY_VOID(converge_run(connection, run, clock, drop_index_once));
  return repair_duplicate_active_runs(connection, clock);
}

// BEGIN IMMEDIATE takes SQLite's write lock at the start, so no other connection can change a run
// between the initial read and the updates that rest on it.
Result<void> migrate_orchestration_project_keys(Connection& connection, const time::Clock& clock) {
  return in_explicit_transaction(connection, "BEGIN IMMEDIATE", "Begin orchestration project-key migration failed: ",
                                 "Commit orchestration project-key migration failed: ",
                                 [&](Connection& c) { return converge_orchestration_project_keys(c, clock); });
}

}  // namespace qz::storage::migration
