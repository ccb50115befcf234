/*
 * Merges a writer step's branch into its target so that an interruption at any point can be picked
 * up by repeating the request. Three short transactions surround the Git work: the first commits
 * an intent, the second checks that it still holds, and the third records the result and the
 * step's success together. Git itself runs between the last two with no connection held. The
 * intent row steers a repeated call: absent means a fresh merge, pending means recovery, completed
 * means the stored result is returned. One in-flight mark, owned by the entry point, covers the
 * whole sequence.
 */
#include "orchestration/store/writer_merge_saga.hpp"

#include <fmt/format.h>

#include <cmath>

#include "core/json/codec.hpp"
#include "core/json/parse.hpp"
#include "core/kill_point/kill_point.hpp"
#include "git/merge/merge_intent_recovery.hpp"
#include "git/merge/reviewed_merge.hpp"
#include "orchestration/budget/writer_attestation.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/proofs/merge_fence.hpp"
#include "orchestration/proofs/writer_scope_proof.hpp"
#include "orchestration/records/json_column.hpp"
#include "orchestration/records/merge_operation_key.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/row_reads.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/start/run_limits.hpp"
#include "orchestration/start/start_request_checks.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"
#include "storage/transaction.hpp"

namespace qz::orchestration {
namespace {

using WriteScopePaths = std::optional<std::vector<std::string>>;

// What the phases share, built once before the first of them. It refers to the caller's request
// without copying it, so the request must outlive the saga. The single timestamp goes into the
// rows and events written, so a fresh merge has equal creation and completion times, however long
// Git took.
struct PreparedMerge {
  const WriterMergeRequest& request;
  std::string operation_key;
  std::int64_t now = 0;
  // Kept as a Result so that a folder that cannot be resolved is reported only when it matters: a
  // merge already completed is answered without looking at it.
  Result<std::string> canonical_project;  // the run's folder, resolved before the lock
};

// What phase 1 leaves for the rest: either the recorded outcome of a merge
// already completed, or the intent to carry out.
struct IntentState {
  // When set, the merge is over and the fields that steer Git keep their defaults, so the caller
  // must look here first.
  std::optional<git::GitOpResult> completed;
  // True when a pending intent was found; it selects recovery instead of a fresh merge and widens
  // the run statuses accepted.
  bool replay = false;
  // The scope as phase 1 saw it. Phase 2 compares it with a fresh read, and the proof before Git
  // uses this copy.
  WriteScopePaths scope;
  std::string project_path;
  // Stays empty on a replay, because the intent's event was committed with the intent.
  std::vector<OrchestrationEvent> events;
};

// A new merge may start only in a running run. A pending intent may also be finished while the run
// is paused, waiting for the user or recovering, since Git may already have moved the target
// branch. So a paused run refuses a first request but accepts its repetition after an
// interruption.
bool run_accepts(OrchestrationRunStatus status, bool replay) {
  if (status == OrchestrationRunStatus::kRunning) return true;
  return replay && (status == OrchestrationRunStatus::kPaused || status == OrchestrationRunStatus::kWaitingUser ||
                    status == OrchestrationRunStatus::kRecovering);
}

MergeSnapshot snapshot_of(const WriterMergeRequest& request) {
  return {request.expected_source_sha, request.expected_target_sha, request.expected_target};
}

// Checks the request by itself, before the database is touched. Whether the branch and commits
// belong to the step is settled later against the stored rows.
Result<void> validate(const WriterMergeRequest& request) {
  QZ_TRY_VOID(require_orchestration_field(request.run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(request.step_id, "stepId"));
  QZ_TRY_VOID(require_orchestration_field(request.branch, "branch"));
  QZ_TRY_VOID(require_orchestration_field(request.expected_target, "expectedTarget"));
  QZ_TRY_VOID(require_orchestration_field(request.expected_source_sha, "expectedSourceSha"));
  QZ_TRY_VOID(require_orchestration_field(request.expected_target_sha, "expectedTargetSha"));
  if (request.attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  if (const auto& completion = request.completion) {
    // An absent cost is accepted as unknown, and zero is a valid cost. The finite check is needed
    // beside the comparison because infinity would pass the test for zero or more; -0.01 fails
    // that test.
    const bool cost_ok = !completion->cost_usd || (std::isfinite(*completion->cost_usd) && *completion->cost_usd >= 0);
    if (!cost_ok || completion->input_tokens < 0 || completion->output_tokens < 0) {
      return fail(invalid_orchestration_request("writer completion usage must be finite and non-negative"));
    }
  }
  return {};
}

// Reads back what phase 3 stored, an object with the Git result under "value" and the event
// payload under "payload". Only the first is needed to answer a repeated request.
Result<git::GitOpResult> decode_completed(const std::optional<std::string>& result_json) {
  constexpr std::string_view kContext = "Decode completed orchestration merge";
  if (!result_json) return fail(orchestration_error_with_text(kContext, "completed merge has no cached result"));
  auto cached = json::parse(*result_json);
  if (!cached) return fail(orchestration_json_error(kContext, cached.error()));
  const json::Value* value = cached->find("value");
  // A missing "value" is handed on as JSON null, which leaves the verdict to the decoder and its
  // error message.
  auto result = json::decode<git::GitOpResult>(value != nullptr ? *value : json::Value(nullptr));
  if (!result) return fail(orchestration_json_error("Decode cached orchestration merge result", result.error()));
  return std::move(*result);
}

// Reads exactly the requested attempt and insists that it is merging and that its stored branch is
// the requested one. The stored branch is the authority: a request cannot have another branch
// merged in the step's name.
Result<OrchestrationStepAttempt> merging_attempt(storage::Connection& connection, const WriterMergeRequest& request) {
  QZ_TRY(OrchestrationStepAttempt attempt,
         read_step_attempt(connection, request.run_id, request.step_id, {true, request.attempt}));
  if (attempt.status != OrchestrationStepStatus::kMerging) {
    return fail(
        invalid_orchestration_request(fmt::format("step {} attempt {} must be merging, found {}", request.step_id,
                                                  request.attempt, step_status_text(attempt.status))));
  }
  if (!attempt.branch) {
    return fail(invalid_orchestration_request(
        fmt::format("step {} attempt {} has no persisted branch", request.step_id, request.attempt)));
  }
  if (*attempt.branch != request.branch) {
    return fail(invalid_orchestration_request(
        fmt::format("branch {} does not match persisted step branch {}", request.branch, *attempt.branch)));
  }
  return attempt;
}

// Writes the writer's output and usage while the attempt is still merging. Phase 3 then has only
// to change the status, so a recovery after a restart does not need the completion again.
Result<void> stage_completion(storage::Connection& connection, const OrchestrationStepAttempt& attempt,
                              const WriterCompletion& completion, std::int64_t now) {
  QZ_TRY(const std::string output, encode_json_column(completion.output, "writer completion output"));
  constexpr std::string_view kContext = "Stage orchestration writer completion failed";
  // An unknown cost is stored as 0.0 with cost_usd_known false, and a real zero as 0.0 with true,
  // so readers must look at the flag before the number.
  auto changed = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_step_attempts SET output_json = ?1, cost_usd = ?2, cost_usd_known = ?3, "
      "input_tokens = ?4, output_tokens = ?5, updated_at = ?6 WHERE id = ?7 AND status = 'merging'",
      output, completion.cost_usd.value_or(0.0), completion.cost_usd.has_value(), completion.input_tokens,
      completion.output_tokens, now, attempt.id);
  if (!changed) return fail(orchestration_sqlite_error(kContext, changed.error()));
  if (*changed != 1) return fail(orchestration_error_with_text(kContext, "step lost its exact merging fence"));
  return {};
}

// Takes output and usage from the attested terminal of the attempt's own session instead of from
// the request. The lookup is bound to the expected commits and target, so an attempt without a
// session has nothing to look up and is refused.
Result<WriterCompletion> attested_completion(storage::Connection& connection, const WriterMergeRequest& request,
                                             const OrchestrationStepAttempt& attempt) {
  if (!attempt.session_id) {
    return fail(invalid_orchestration_request(fmt::format(
        "writer {} attempt {} has no durable backend-native terminal attestation", request.step_id, request.attempt)));
  }
  QZ_TRY(NativeWriterTerminal terminal,
         read_attested_terminal(connection,
                                {request.run_id, request.step_id, *attempt.session_id, request.expected_source_sha,
                                 request.expected_target_sha, request.expected_target, request.attempt}));
  return WriterCompletion{std::move(terminal.output), terminal.cost_usd, terminal.input_tokens, terminal.output_tokens};
}

// Phase 1: the intent and the writer's staged completion, durable together.
// The run's merge is marked in flight first, so the run's status changes and
// terminalizations (and another merge of the run) wait from here until the
// outcome is recorded.
Result<IntentState> record_intent(storage::Connection& connection, const PreparedMerge& merge, MergeWait& wait,
                                  std::optional<WriterMergesInFlight::Mark>& mark) {
  const WriterMergeRequest& request = merge.request;
  // Immediate mode takes SQLite's write lock at the start, so no other writer can change the rows
  // checked below before the intent is inserted.
  QZ_TRY(storage::Transaction tx,
         storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                               "Begin orchestration merge intent failed: "));
  // The mark goes into the caller's variable and so outlasts this transaction, covering Git and
  // phase 3 as well.
  QZ_TRY(mark, wait.mark_merge(request.run_id));
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, request.run_id));
  // Read for its failure alone: an error on the exact attempt surfaces before the comparison with
  // the latest one.
  QZ_TRY(const OrchestrationStepAttempt exact,
         read_step_attempt(connection, request.run_id, request.step_id, {true, request.attempt}));
  QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, request.run_id, request.step_id, {}));
  (void)exact;
  if (latest.attempt != request.attempt) {
    return fail(invalid_orchestration_request(fmt::format("attempt {} is stale for step {}; latest attempt is {}",
                                                          request.attempt, request.step_id, latest.attempt)));
  }
  // Two layers come back: a failed Result is a database error, while an empty optional means that
  // no intent was recorded yet.
  auto row = read_merge_intent(connection, {request.run_id, request.step_id, request.attempt});
  if (!row) return fail(orchestration_sqlite_error("Read orchestration merge intent failed", row.error()));
  IntentState state;
  state.project_path = run.project_path;
  if (row->has_value()) {
    const auto& [key, source_branch, target_branch, source_sha, target_sha, status, result_json] = **row;
    // A repeated request must name the same branches and commits as the intent. If the intent
    // holds source commit A and the request now says B, going on would recover a merge that was
    // never recorded, so it is refused.
    if (key != merge.operation_key || source_branch != request.branch || target_branch != request.expected_target ||
        source_sha != request.expected_source_sha || target_sha != request.expected_target_sha) {
      return fail(invalid_orchestration_request(fmt::format(
          "merge proof does not match durable intent for step {} attempt {}", request.step_id, request.attempt)));
    }
    // Answered before the run's status and folder are examined, so a finished merge can still be
    // reported after the run has ended or its folder has moved. Nothing was written, and the
    // commit just closes the transaction.
    if (status == "completed") {
      QZ_TRY(state.completed, decode_completed(result_json));
      QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit cached orchestration merge read: "));
      return state;
    }
    state.replay = true;
  }
  // Has to follow the intent lookup, because the accepted statuses depend on whether this is a
  // replay.
  if (!run_accepts(run.status, state.replay)) {
    return fail(invalid_orchestration_request(fmt::format(
        "step can merge only while its run is running or reconciling a durable intent from paused, waiting-user, or "
        "recovery state; found {}",
        run_status_text(run.status))));
  }
  QZ_TRY(const std::string key, restore_run_project_key(connection, run, merge.canonical_project));
  if (!merge.canonical_project) return fail(merge.canonical_project.error());
  // The folder can resolve differently from when the run took its lease, for example after a
  // symbolic link was pointed elsewhere. Git would then work in a checkout the run does not hold.
  if (key != *merge.canonical_project) {
    return fail(
        invalid_orchestration_request("projectPath now resolves to a different checkout than the active run lease"));
  }
  QZ_TRY(const OrchestrationStepAttempt attempt, merging_attempt(connection, request));
  // The fence returns the write scope, which is kept so that phase 2 can tell whether it changed.
  QZ_TRY(state.scope, check_writer_merge_fence(connection, run, {request.run_id, request.step_id, request.attempt},
                                               snapshot_of(request)));
  // A replay skips the whole block: completion, intent and event were committed together the first
  // time, so a pending intent implies the other two. In a first request the attestation wins over
  // a completion sent along, and with neither the attempt's output and usage columns stay as they
  // are.
  if (!state.replay) {
    if (request.completion_from_attestation) {
      QZ_TRY(const WriterCompletion attested, attested_completion(connection, request, attempt));
      QZ_TRY_VOID(stage_completion(connection, attempt, attested, merge.now));
    } else if (request.completion) {
      QZ_TRY_VOID(stage_completion(connection, attempt, *request.completion, merge.now));
    }
    QZ_TRY_VOID(storage::with_context(
        storage::execute_sql_with_params(
            connection,
            "INSERT INTO orchestration_merge_operations (operation_key, run_id, step_id, attempt, source_branch, "
            "target_branch, source_sha, target_sha, status, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
            "'intent', ?9)",
            merge.operation_key, request.run_id, request.step_id, request.attempt, request.branch,
            request.expected_target, request.expected_source_sha, request.expected_target_sha, merge.now),
        "Record orchestration merge intent failed: "));
    QZ_TRY(OrchestrationEvent recorded,
           append_run_event(connection, request.run_id, request.step_id, "step.merge_intent_recorded",
                            json::Object{{"attempt", request.attempt},
                                         {"operationKey", merge.operation_key},
                                         {"sourceBranch", request.branch},
                                         {"targetBranch", request.expected_target},
                                         {"sourceSha", request.expected_source_sha},
                                         {"targetSha", request.expected_target_sha}},
                            merge.now));
    state.events.push_back(std::move(recorded));
  }
  // Git must not start before this commit. From here on an interrupted merge leaves a pending row
  // that tells the next call to recover.
  QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit orchestration merge intent failed: "));
  return state;
}

// Phase 2: the fence once more, just before Git; the transaction only
// reads, so the lock is let go at once.
Result<void> recheck_fence(storage::Connection& connection, const PreparedMerge& merge, const IntentState& state) {
  const WriterMergeRequest& request = merge.request;
  QZ_TRY(storage::Transaction tx,
         storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                               "Begin orchestration merge finalization failed: "));
  QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, request.run_id));
  QZ_TRY(const OrchestrationStepAttempt attempt,
         read_step_attempt(connection, request.run_id, request.step_id, {true, request.attempt}));
  // The lock was free between the two transactions, so status and run are read anew. The replay
  // flag still comes from phase 1; a fresh merge whose run was paused in between is therefore
  // stopped here, with its intent left pending.
  if (attempt.status != OrchestrationStepStatus::kMerging || !run_accepts(run.status, state.replay)) {
    return fail(invalid_orchestration_request("merge intent lost its active run/step fence before Git execution"));
  }
  QZ_TRY(const WriteScopePaths scope,
         check_writer_merge_fence(connection, run, {request.run_id, request.step_id, request.attempt},
                                  snapshot_of(request)));
  // The proof before Git works from the scope of phase 1, which is valid only if the plan still
  // gives the same one.
  if (scope != state.scope) {
    return fail(invalid_orchestration_request("frozen writer writeScope changed across the durable merge fence"));
  }
  QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit orchestration merge finalization failed: "));
  return {};
}

// Builds the one payload that goes both into the completion event and beside the cached result, so
// the two agree. An absent commit or branch becomes null, which keeps the keys present.
json::Value merge_payload(const WriterMergeRequest& request, const git::GitOpResult& result) {
  return json::Object{{"expectedTarget", request.expected_target},
                      {"expectedSourceSha", request.expected_source_sha},
                      {"expectedTargetSha", request.expected_target_sha},
                      {"newSha", result.new_sha ? json::Value(*result.new_sha) : json::Value(nullptr)},
                      {"targetBranch", result.branch ? json::Value(*result.branch) : json::Value(nullptr)}};
}

// Does the repository work with no connection held, so a slow merge does not block other users of
// the database. Its error type is Git's own, which lets the caller pass such a failure on without
// turning it into an orchestration error.
Result<git::GitOpResult, git::GitOpError> execute_writer_merge_git(const PreparedMerge& merge,
                                                                   const IntentState& state) {
  const WriterMergeRequest& request = merge.request;
  const std::filesystem::path repository(state.project_path);
  // Runs ahead of both branches below, so a recovery has to prove the write scope just as a fresh
  // merge does.
  QZ_TRY_VOID(proofs::prove_writer_write_scope(
      {repository, request.expected_source_sha, request.expected_target_sha, state.scope}));
  // A pending intent does not say how far Git got: it may not have started, or it may have
  // finished before the outcome was recorded. Starting a plain merge again could repeat it, so
  // recovery gets the expected branches and commits to decide.
  if (state.replay) {
    return git::recover_merge_intent(repository, {request.branch, request.expected_target, request.expected_source_sha,
                                                  request.expected_target_sha});
  }
  return git::merge_reviewed_branch(repository, {.source = request.branch,
                                                 .expected_target = request.expected_target,
                                                 .expected_source_sha = request.expected_source_sha,
                                                 .expected_target_sha = request.expected_target_sha,
                                                 .message = writer_merge_commit_message(request),
                                                 .restore_on_conflict = true,
                                                 .on_merge_started = [](pid_t, int) {
                                                   core::kill_point("writer_merge.git_merge_running");
                                                 }});
}

// Phase 3: the outcome, recorded only while the attempt is still merging.
Result<std::vector<OrchestrationEvent>> record_outcome(storage::Connection& connection, const PreparedMerge& merge,
                                                       const git::GitOpResult& result) {
  // Unlike phase 2, this phase does not ask for the run's status: Git has already done its work,
  // and the result has to be recorded even if the run was paused meanwhile. The attempt must still
  // be merging.
  const WriterMergeRequest& request = merge.request;
  QZ_TRY(storage::Transaction tx,
         storage::with_context(storage::Transaction::begin(connection, storage::Transaction::Mode::kImmediate),
                               "Begin orchestration merge finalization failed: "));
  QZ_TRY(const OrchestrationStepAttempt attempt,
         read_step_attempt(connection, request.run_id, request.step_id, {true, request.attempt}));
  if (attempt.status != OrchestrationStepStatus::kMerging) {
    return fail(invalid_orchestration_request("merge intent lost its active run/step fence before Git execution"));
  }
  const json::Value payload = merge_payload(request, result);
  // The key "value" is what a repeated request later decodes, so its name and shape must stay in
  // step with that reader.
  QZ_TRY(const std::string cached,
         encode_json_column(json::Object{{"value", json::encode(result)}, {"payload", payload}}, "merge result"));
  std::vector<OrchestrationEvent> events;
  QZ_TRY(OrchestrationEvent completed,
         append_run_event(connection, request.run_id, request.step_id, "step.merge_completed",
                          json::Object{{"attempt", request.attempt}, {"branch", request.branch}, {"result", payload}},
                          merge.now));
  events.push_back(std::move(completed));
  constexpr std::string_view kFinalize = "Finalize merged orchestration step failed";
  // Only the status, the error and the times change here; output and usage were staged with the
  // intent and stay untouched. A finish time that is already set is kept.
  auto finalized = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_step_attempts SET status = 'succeeded', error_message = NULL, "
      "finished_at = COALESCE(finished_at, ?1), updated_at = ?1 WHERE id = ?2 AND status = 'merging'",
      merge.now, attempt.id);
  if (!finalized) return fail(orchestration_sqlite_error(kFinalize, finalized.error()));
  if (*finalized != 1) return fail(orchestration_error_with_text(kFinalize, "step was no longer merging"));
  QZ_TRY(OrchestrationEvent changed,
         append_run_event(
             connection, request.run_id, request.step_id, "step.status_changed",
             json::Object{{"attempt", request.attempt},
                          {"from", "merging"},
                          {"to", "succeeded"},
                          {"sessionId", attempt.session_id ? json::Value(*attempt.session_id) : json::Value(nullptr)},
                          {"error", nullptr},
                          {"trigger", "step.merge_completed"}},
             merge.now));
  events.push_back(std::move(changed));
  core::kill_point("writer_merge.outcome_recording");
  constexpr std::string_view kComplete = "Complete orchestration merge saga failed";
  // Completing the intent shares a transaction with the step's success. Without that, a restart
  // could find a succeeded step with a pending merge, or a completed merge whose step is still
  // merging. If this transaction fails, the intent stays pending although Git has merged, and the
  // next call takes the recovery path.
  auto recorded = storage::execute_sql_with_params(
      connection,
      "UPDATE orchestration_merge_operations SET status = 'completed', result_json = ?1, completed_at = ?2 "
      "WHERE operation_key = ?3 AND status = 'intent'",
      cached, merge.now, merge.operation_key);
  if (!recorded) return fail(orchestration_sqlite_error(kComplete, recorded.error()));
  if (*recorded != 1) return fail(orchestration_error_with_text(kComplete, "durable intent was not pending"));
  QZ_TRY_VOID(storage::with_context(tx.commit(), "Commit orchestration merge finalization failed: "));
  return events;
}

}  // namespace

// Builds the text from the request alone, without time or run state, so the same request gives the
// same message. For branch step-a, target main, step build and attempt 2, the subject is "Merge
// step-a into main: orchestration step build", and the closing block repeats run, step with
// attempt, and direction as key and value lines that tools can parse.
std::string writer_merge_commit_message(const WriterMergeRequest& request) {
  return fmt::format(
      "Merge {0} into {1}: orchestration step {2}\n\n"
      "Integrated automatically by the Quillarbor orchestrator. This commit is\n"
      "the verified output of one writer step, fenced against its durable merge\n"
      "intent so a restart can neither skip nor repeat it.\n\n"
      "Quillarbor-Orchestration-Run: {3}\n"
      "Quillarbor-Orchestration-Step: {2} (attempt {4})\n"
      "Quillarbor-Merge: {0} -> {1}",
      request.branch, request.expected_target, request.step_id, request.run_id, request.attempt);
}

// Carries the request through the phases and stops at the first failure. A failure after phase 1
// leaves the intent pending and the attempt merging; calling again with the same request then
// resumes through recovery. The failure type holds either an orchestration error or a Git error,
// so callers can tell a refused step from a failed merge.
Result<WriterMergeOutcome, WriterMergeFailure> run_writer_merge_saga(storage::Database& database,
                                                                     WriterMergesInFlight& merges,
                                                                     const WriterMergeRequest& request,
                                                                     const time::Clock& clock) {
  const auto orchestration_failure = [](AppError error) -> Result<WriterMergeOutcome, WriterMergeFailure> {
    return fail(WriterMergeFailure(std::move(error)));
  };
  if (auto valid = validate(request); !valid) return orchestration_failure(std::move(valid).error());
  const std::int64_t now = time::unix_millis(clock);
  // The key covers run, step, attempt, both branches and both commits, so a change in one of them
  // is a different operation and not a repetition.
  std::string key =
      merge_operation_key({request.run_id, request.step_id, request.attempt, request.branch, request.expected_target,
                           request.expected_source_sha, request.expected_target_sha});
  // The lease compares the run's key with its folder as it resolves now; the
  // folder is read before any lock is taken.
  auto project_path = database.with_connection([&](storage::Connection& connection) -> Result<std::string> {
    QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, request.run_id));
    return run.project_path;
  });
  if (!project_path) return orchestration_failure(std::move(project_path).error());
  const PreparedMerge merge{request, std::move(key), now, check_project_path(*project_path)};

  // Held until the saga returns, its outcome recorded or not.
  std::optional<WriterMergesInFlight::Mark> mark;
  // The wait lies outside the connection, so a call held up by another merge of the run does not
  // keep the database from it.
  auto state = once_merges_settle(merges, [&](MergeWait& wait) {
    return database.with_connection(
        [&](storage::Connection& connection) { return record_intent(connection, merge, wait, mark); });
  });
  if (!state) return orchestration_failure(std::move(state).error());
  // The stored result is returned with no events, since they were appended when the merge was
  // first recorded.
  if (state->completed) return WriterMergeOutcome{std::move(*state->completed), {}};
  core::kill_point("writer_merge.intent_committed");

  auto fenced = database.with_connection(
      [&](storage::Connection& connection) { return recheck_fence(connection, merge, *state); });
  if (!fenced) return orchestration_failure(std::move(fenced).error());
  auto merged = execute_writer_merge_git(merge, *state);
  if (merged) core::kill_point("writer_merge.git_merge_committed");
  // The intent is not withdrawn when Git fails. The step stays merging until a repeated request
  // recovers it or something else ends the attempt.
  if (!merged) return fail(WriterMergeFailure(std::move(merged).error()));

  auto recorded = database.with_connection(
      [&](storage::Connection& connection) { return record_outcome(connection, merge, *merged); });
  if (!recorded) return orchestration_failure(std::move(recorded).error());
  std::vector<OrchestrationEvent> events = std::move(state->events);
  // Events are joined in the order they were appended: intent recorded, merge completed, status
  // changed. A fresh merge returns three, a replay the last two.
  events.insert(events.end(), std::make_move_iterator(recorded->begin()), std::make_move_iterator(recorded->end()));
  return WriterMergeOutcome{std::move(*merged), std::move(events)};
}

}  // namespace qz::orchestration
