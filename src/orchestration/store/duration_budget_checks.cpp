/*
 * Decides from stored rows whether a run's duration limit has been reached, once for many runs and
 * once for a single prompt. The scan loads the running and recovering runs in one list, judges
 * them one after another against a single clock reading, and collects terminalization requests
 * together with a flag saying whether watching must go on. The fence instead checks run, attempt,
 * admission and deadline within one store transaction and answers with the deadline or a refusal.
 * Both paths read the limit through check_budget_integer and add it to the start through
 * deadline_of, so they agree on the moment of expiry.
 */
#include "orchestration/store/duration_budget_checks.hpp"

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "core/log/log.hpp"
#include "core/white_space.hpp"
#include "orchestration/budget/budget_ceilings.hpp"
#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/orchestration_run.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/store_lookups.hpp"
#include "orchestration/store/store_frame.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

constexpr std::string_view kScanLogTarget = "quillarbor_lib::orchestration";

// started_at + limit, or none when the sum leaves the timestamp range.
std::optional<std::int64_t> deadline_of(std::int64_t started_at, std::int64_t limit) {
  std::int64_t deadline = 0;
  // The builtin reports a sum that does not fit, where a plain signed addition would be undefined
  // behaviour on overflow.
  if (__builtin_add_overflow(started_at, limit, &deadline)) return std::nullopt;
  return deadline;
}

// The request of a recovering run whose newest authority is a durable
// duration exhaustion; none for any other authority.
std::optional<TerminalizeV2BudgetInput> recovering_duration_request(const OrchestrationRun& run,
                                                                    std::string_view payload_text) {
  // Text that is not a JSON object gives no request rather than an error, so the scan passes over
  // the run without a warning.
  auto payload = json::parse(payload_text);
  if (!payload || !payload->is_object()) return std::nullopt;
  const json::Value* version = payload->find("authorityVersion");
  const json::Value* kind = payload->find("kind");
  const json::Value* source = payload->find("source");
  const json::Value* blocked = payload->find("blockedStepId");
  auto text_is = [](const json::Value* value, std::string_view wanted) {
    return value != nullptr && value->as_string() != nullptr && *value->as_string() == wanted;
  };
  // A number held as a double does not match, even when its value equals 1.
  const bool version_one = version != nullptr && !version->is_double() && version->as_i64() == 1;
  const bool durable_duration = text_is(kind, "duration") && text_is(source, "backend_durable_budget");
  if (!version_one || !durable_duration) return std::nullopt;
  TerminalizeV2BudgetInput request{run.id, "duration", std::nullopt};
  // An absent or null blockedStepId still yields a request, just without a step. A value that is
  // not a string, or is blank, drops the whole request, since the payload then names a step that
  // cannot be identified. A usable id is trimmed, so " s1 " is passed on as "s1".
  if (blocked != nullptr && !blocked->is_null()) {
    if (blocked->as_string() == nullptr || is_blank(*blocked->as_string())) return std::nullopt;
    request.blocked_step_id = std::string(trim_white_space(*blocked->as_string()));
  }
  return request;
}

// Whether a running run is due for its terminalization: its deadline has
// come, or it has a limit but no deadline to wait for (no durable start, or
// a sum beyond the timestamp range). Such a run is not judged here: the
// terminalization proves the exhaustion or refuses, and the watchdog logs
// the refusal, run by run.
Result<bool> running_run_due(const OrchestrationRun& run, std::int64_t now) {
  // No limit means the run cannot expire by duration, so that is settled before the start time is
  // looked at.
  QZ_TRY(const std::optional<std::int64_t> limit, check_budget_integer(run.budget, "maxDurationMs"));
  if (!limit) return false;
  if (!run.started_at) return true;
  const std::optional<std::int64_t> deadline = deadline_of(*run.started_at, *limit);
  // The deadline itself already counts as expired: a start of 1000 with a limit of 500 is due at
  // 1500 and not at 1499. The empty deadline must be tested first, as the comparison reads its
  // value.
  return !deadline || now >= *deadline;
}

// A version 2 run with a duration limit stays under watch until it leaves
// the scanned statuses; the limit is read again by the rule below.
Result<bool> under_watch(const OrchestrationRun& run) {
  // The schema check comes first, so the budget of an older plan is not read at all and cannot
  // fail here.
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return false;
  QZ_TRY(const std::optional<std::int64_t> limit, check_budget_integer(run.budget, "maxDurationMs"));
  return limit.has_value();
}

// Gives a request, nothing, or an error for a run that cannot be judged. Any status other than
// recovering is handled as running, so callers must pass only runs in those two statuses, as the
// scan's query does.
Result<std::optional<TerminalizeV2BudgetInput>> judge_run(storage::Connection& connection, const OrchestrationRun& run,
                                                          std::int64_t now) {
  QZ_TRY(const bool v2, check_frozen_plan_schema(run));
  if (!v2) return std::optional<TerminalizeV2BudgetInput>{};
  // A recovering run is judged by its recorded budget exhaustion and not by the clock, so now
  // plays no part in this branch.
  if (run.status == OrchestrationRunStatus::kRecovering) {
    auto payload = read_last_budget_exhaustion_payload(connection, run.id);
    if (!payload) {
      return fail(orchestration_sqlite_error("Read recovering duration budget authority failed", payload.error()));
    }
    // No exhaustion on record means there is nothing to replay for this run.
    if (!payload->has_value()) return std::optional<TerminalizeV2BudgetInput>{};
    return recovering_duration_request(run, **payload);
  }
  QZ_TRY(const bool due, running_run_due(run, now));
  if (!due) return std::optional<TerminalizeV2BudgetInput>{};
  return std::optional<TerminalizeV2BudgetInput>(TerminalizeV2BudgetInput{run.id, "duration", std::nullopt});
}

}  // namespace

Result<DurationScan> scan_watched_duration_budgets(storage::Database& database, DurationScanWarnings& warnings,
                                                   const time::Clock& clock) {
  // One reading serves the whole scan, so all runs are measured against the same moment.
  const std::int64_t now = time::unix_millis(clock);
  static const std::string sql =
      fmt::format("SELECT {} FROM orchestration_runs WHERE status IN ('running', 'recovering')", kRunColumns);
  static constexpr storage::ListSentences kSentences{
      "Prepare duration budget scan failed: ", "Read duration budget scan failed: ",
      "Decode duration budget scan failed: "};
  return with_store_lock(database, "Lock duration budget scan failed",
                         [&](storage::Connection& connection) -> Result<DurationScan> {
                           // A failure of the list ends the whole scan, while failures after this
                           // point concern one run. The rows are all in memory before judge_run
                           // sends its own query over the same connection.
                           QZ_TRY(const std::vector<OrchestrationRun> runs,
                                  storage::query_list(connection, sql, kSentences, decode_run_row));
                           DurationScan scan;
                           for (const OrchestrationRun& run : runs) {
                             // A run the rule cannot judge keeps the watch, as
                             // its data may yet be judged.
                             auto watched = under_watch(run);
                             // A failed check is tested before its value is read and counts as
                             // watched. The flag only gathers: once one run has set it, later runs
                             // cannot clear it.
                             scan.runs_under_watch |= !watched || *watched;
                             auto judged = judge_run(connection, run, now);
                             if (!judged) {
                               // Needed besides the check above: a recovering run without a limit
                               // is not under watch by that rule, yet reading its exhaustion
                               // record can fail, and the next scan has to try again.
                               scan.runs_under_watch = true;
                               // The caller's set remembers the run id across scans, so a run that
                               // stays unreadable is skipped each time but logged once, even if
                               // the reason changes later.
                               if (warnings.first_for(run.id)) {
                                 QZ_LOG_WARN(kScanLogTarget, "[orchestration watchdog] duration scan skips run {}: {}",
                                             run.id, judged.error().display());
                               }
                               continue;
                             }
                             // The first dereference reaches the optional, the second the request
                             // inside it.
                             if (*judged) scan.expired.push_back(std::move(**judged));
                           }
                           return scan;
                         });
}

Result<std::vector<TerminalizeV2BudgetInput>> scan_duration_budgets(storage::Database& database,
                                                                    DurationScanWarnings& warnings,
                                                                    const time::Clock& clock) {
  // Same scan for callers that have no use for the watch flag, which is dropped here.
  QZ_TRY(DurationScan scan, scan_watched_duration_budgets(database, warnings, clock));
  return std::move(scan.expired);
}

// The checks run from the run down to the attempt, its admission and then the time, and the first
// one that fails decides the refusal text. An empty answer means the dispatch may go ahead without
// a deadline, which callers must keep apart from a failure.
Result<std::optional<std::int64_t>> fence_v2_prompt_budget(storage::Database& database, std::string_view run_id,
                                                           std::string_view step_id, std::int64_t attempt,
                                                           const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  QZ_TRY_VOID(require_orchestration_field(step_id, "stepId"));
  if (attempt < 1) return fail(invalid_orchestration_request("attempt must be positive"));
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.lock = "Lock V2 prompt budget fence failed",
                                           .begin = "Begin V2 prompt budget fence failed",
                                           .commit = "Commit V2 prompt budget fence failed"};
  using Deadline = std::optional<std::int64_t>;
  // One transaction covers all the reads, so run, attempts and admission describe the same state
  // of the store.
  return in_store_transaction(
      database, kContexts, [&](storage::Connection& connection, StoreCommit& commit) -> Result<Deadline> {
        QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, run_id));
        QZ_TRY(const bool v2, check_frozen_plan_schema(run));
        // Runs with an older plan leave here, before any check of status, attempt or admission.
        // Only the wording of a possible commit failure differs for them.
        if (!v2) {
          commit.set_context("Commit legacy prompt budget fence failed");
          return Deadline{};
        }
        if (run.status != OrchestrationRunStatus::kRunning) {
          return fail(invalid_orchestration_request(
              fmt::format("V2 prompt dispatch requires a running run, found {}", run_status_text(run.status))));
        }
        // The named attempt and the latest one are read separately, so an attempt that exists but
        // was superseded is told apart. With attempt 2 stored, a dispatch for attempt 1 is refused
        // even if row 1 still says running.
        QZ_TRY(const OrchestrationStepAttempt given, read_step_attempt(connection, run_id, step_id, {true, attempt}));
        QZ_TRY(const OrchestrationStepAttempt latest, read_step_attempt(connection, run_id, step_id, {}));
        if (latest.attempt != given.attempt || given.status != OrchestrationStepStatus::kRunning) {
          return fail(invalid_orchestration_request(
              fmt::format("V2 prompt dispatch attempt {} is not the latest running attempt for {}", attempt, step_id)));
        }
        // IS NOT NULL yields 0 or 1, so the query gives an integer whether or not the admission
        // time is set.
        auto admitted = storage::query_one_value(
            connection, "SELECT budget_admitted_at IS NOT NULL FROM orchestration_step_attempts WHERE id = ?1",
            &storage::Row::int64, given.id);
        if (!admitted)
          return fail(orchestration_sqlite_error("Read V2 prompt budget admission failed", admitted.error()));
        if (*admitted == 0) {
          return fail(invalid_orchestration_request(
              fmt::format("V2 prompt dispatch attempt {} for {} has no durable budget admission", attempt, step_id)));
        }
        QZ_TRY(const std::optional<std::int64_t> limit, check_budget_integer(run.budget, "maxDurationMs"));
        // A run without a limit still had to pass the status, attempt and admission checks above.
        if (!limit) return Deadline{};
        if (!run.started_at) {
          return fail(invalid_orchestration_request("V2 prompt dispatch has no durable duration-budget start time"));
        }
        const Deadline deadline = deadline_of(*run.started_at, *limit);
        // The scan hands such a run on for terminalization, but a prompt cannot be bounded by a
        // deadline that does not exist, so here it is refused.
        if (!deadline) {
          return fail(invalid_orchestration_request("V2 duration budget deadline exceeds the durable timestamp range"));
        }
        // Same boundary as in the scan: with a deadline of 1500 a prompt at 1499 passes and one at
        // 1500 does not.
        if (now >= *deadline) {
          return fail(invalid_orchestration_request(
              fmt::format("V2 prompt dispatch denied because run {} reached its backend duration deadline", run_id)));
        }
        return deadline;
      });
}

}  // namespace qz::orchestration
