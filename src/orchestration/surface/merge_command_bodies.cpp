/*
 * Runs writer merges through one saga for two kinds of caller: a request that names a writer
 * attempt, and a stored intent known by its operation key. Both are brought into the same input
 * and meet in one function, where an optional session id decides whether the completion is taken
 * from the attestation or from the input's own fields. The command bodies around it emit the
 * resulting events and hand back just the Git result; the one for requests also moves the work to
 * the blocking pool.
 */
#include "orchestration/surface/merge_command_bodies.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "core/runtime/blocking_pool.hpp"
#include "orchestration/records/run_event_emit.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/store/merge_intent_reads.hpp"
#include "storage/database.hpp"

namespace qz::orchestration {
namespace {

git::GitOpError stale_preview(std::string_view message, std::string raw) {
  return git::GitOpError{git::GitOpErrorKind::kStalePreview, std::string(message), std::move(raw)};
}

// The session recorded on the writer's latest attempt, which must be the
// attempt the request names.
Result<std::string, git::GitOpError> writer_authority(storage::Database& database,
                                                      const OrchestrationMergeStepInput& input) {
  auto read = get_orchestration_run_with_steps(database, input.run_id);
  if (!read.has_value()) return fail(stale_preview(kNoWriterAuthority, read.error().display()));
  // All steps are scanned, so their order does not matter: the highest attempt of the node wins,
  // and among equal ones the later. With attempts 1, 3 and 2 the pointer ends on 3, and a request
  // for attempt 2 is refused below as stale. The pointer refers into the run that was read, which
  // must stay alive until the session id is copied out.
  const OrchestrationStepAttempt* latest = nullptr;
  for (const OrchestrationStepAttempt& step : read->steps) {
    if (step.node_id == input.step_id && (latest == nullptr || step.attempt >= latest->attempt)) latest = &step;
  }
  if (latest == nullptr) {
    return fail(stale_preview(kNoWriterAuthority,
                              fmt::format("Orchestration writer {} has no durable attempt", input.step_id)));
  }
  if (latest->attempt != input.attempt) {
    return fail(stale_preview(
        kNoWriterAuthority,
        fmt::format("Orchestration writer attempt {} is stale; latest attempt is {}", input.attempt, latest->attempt)));
  }
  // Refused here and not passed on as an empty authority, because to the merge an empty authority
  // means that an operation already exists.
  if (!latest->session_id) {
    return fail(stale_preview(
        kNoWriterAuthority,
        fmt::format("Orchestration writer {} attempt {} has no backend-owned session", input.step_id, input.attempt)));
  }
  return *latest->session_id;
}

// An existing operation is continued or replayed without authority.
Result<WriterMergeOutcome, git::GitOpError> merge_writer_step(storage::Database& database, WriterMergesInFlight& merges,
                                                              const OrchestrationMergeStepInput& input) {
  // Existence is asked before authority because the authority check insists on the latest attempt.
  // An operation already recorded for attempt 2 would otherwise be refused as soon as attempt 3
  // exists, and could not be continued. A failed look-up is an error and does not count as "no
  // operation".
  auto exists = merge_operation_exists(database, input.run_id, input.step_id, input.attempt);
  if (!exists.has_value()) return fail(stale_preview(kNoWriterAuthority, exists.error().display()));
  std::optional<std::string> authority;
  if (!*exists) {
    QZ_TRY(authority, writer_authority(database, input));
  }
  return integrate_writer_merge(database, merges, input, authority);
}

}  // namespace

Result<WriterMergeOutcome, git::GitOpError> integrate_writer_merge(storage::Database& database,
                                                                   WriterMergesInFlight& merges,
                                                                   const OrchestrationMergeStepInput& input,
                                                                   const std::optional<std::string>& authority) {
  // The saga reads the authority's attested terminal itself, from the
  // session recorded on the attempt it fences. Without an authority an
  // operation already exists and its replay stages nothing, but the usage
  // the request reports is still checked, so a malformed report is refused
  // rather than answered with the cached result.
  std::optional<WriterCompletion> reported;
  // Exactly one source of the completion is set in the request. With an authority the completion
  // stays empty and the attestation flag is true; without one the completion holds the input's
  // output, cost and token counts and the flag is false.
  if (!authority) {
    reported = WriterCompletion{.output = input.output,
                                .cost_usd = input.cost_usd,
                                .input_tokens = input.input_tokens,
                                .output_tokens = input.output_tokens};
  }
  const WriterMergeRequest request{.run_id = input.run_id,
                                   .step_id = input.step_id,
                                   .attempt = input.attempt,
                                   .branch = input.branch,
                                   .expected_target = input.expected_target,
                                   .expected_source_sha = input.expected_source_sha,
                                   .expected_target_sha = input.expected_target_sha,
                                   .completion = std::move(reported),
                                   .completion_from_attestation = authority.has_value()};
  // The error is a variant of a Git failure or an application error. The Git failure is moved out
  // with its kind and text intact. The rest is read with std::get, which throws if the variant
  // holds some other type, so a new alternative needs a branch of its own.
  auto merged = run_writer_merge_saga(database, merges, request);
  if (merged.has_value()) return std::move(*merged);
  if (auto* git_failure = std::get_if<git::GitOpError>(&merged.error())) return fail(std::move(*git_failure));
  return fail(stale_preview(kStaleMergeFence, std::get<AppError>(merged.error()).display()));
}

// The request is rebuilt from the stored intent, so branches and commits are those recorded with
// it and not the present state of the repository. Output and usage keep their defaults, and these
// are what is passed as the reported completion. No authority is looked up, since the intent
// itself shows that the operation exists.
Result<WriterMergeOutcome, git::GitOpError> reconcile_merge_intent(storage::Database& database,
                                                                   WriterMergesInFlight& merges,
                                                                   std::string_view operation_key) {
  auto intent = read_merge_intent(database, operation_key);
  if (!intent.has_value()) return fail(stale_preview(kMergeIntentGone, intent.error().display()));
  const OrchestrationMergeStepInput input{.run_id = intent->run_id,
                                          .step_id = intent->step_id,
                                          .attempt = intent->attempt,
                                          .branch = intent->source_branch,
                                          .expected_target = intent->target_branch,
                                          .expected_source_sha = intent->source_sha,
                                          .expected_target_sha = intent->target_sha};
  return integrate_writer_merge(database, merges, input, std::nullopt);
}

boost::asio::awaitable<Result<git::GitOpResult, git::GitOpError>> merge_step_body(storage::Database& database,
                                                                                  WriterMergesInFlight& merges,
                                                                                  shell::ApplicationHandle app,
                                                                                  OrchestrationMergeStepInput input) {
  // The input moves into the job, but the database and the merges are captured by reference and
  // must outlive it.
  auto job = [&database, &merges, input = std::move(input)]() { return merge_writer_step(database, merges, input); };
  auto joined = co_await rt::run_blocking(std::move(job));
  // A failure of the pool task does not tell how far the merge came. It is therefore reported with
  // the stale-fence message, which asks for a refresh of the run before another try.
  if (!joined.has_value()) {
    co_return fail(
        stale_preview(kStaleMergeFence, "The merge task could not be completed: " + joined.error().display()));
  }
  if (!joined->has_value()) co_return fail(std::move(*joined).error());
  // Events are emitted only for a merge that succeeded, and only after the saga has returned; a
  // failed one has left the function above.
  emit_run_events_to_ui(app, (*joined)->events);
  co_return std::move((*joined)->result);
}

Result<git::GitOpResult, git::GitOpError> reconcile_merge_intent_body(storage::Database& database,
                                                                      WriterMergesInFlight& merges,
                                                                      const shell::ApplicationHandle& app,
                                                                      const std::string& operation_key) {
  // The saga runs on the calling thread, without a hop to the pool. A failure returns at this
  // line, so nothing is emitted for it.
  QZ_TRY(WriterMergeOutcome reconciled, reconcile_merge_intent(database, merges, operation_key));
  emit_run_events_to_ui(app, reconciled.events);
  return std::move(reconciled.result);
}

}  // namespace qz::orchestration
