/*
 * Loads a run and its step attempts under a single hold of the store lock. The run is read first,
 * so a missing run fails before the steps are queried, and both results are then moved into one
 * record.
 */
#include "orchestration/records/run_with_steps.hpp"

#include <fmt/format.h>

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/store_lock.hpp"
#include "storage/database.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {

Result<OrchestrationRunWithSteps> get_orchestration_run_with_steps(storage::Database& database,
                                                                   std::string_view run_id) {
  static const std::string run_sql = fmt::format("SELECT {} FROM orchestration_runs WHERE id = ?1", kRunColumns);
  // No filter on the attempt number, so a node tried twice gives two adjacent rows, attempt 1
  // before attempt 2.
  static const std::string steps_sql = fmt::format(
      "SELECT {} FROM orchestration_step_attempts WHERE run_id = ?1 ORDER BY node_id, attempt", kStepAttemptColumns);
  static constexpr storage::ListSentences kStepSentences{
      "Prepare orchestration steps failed: ", "List orchestration steps failed: ",
      "Decode orchestration steps failed: "};
  return with_store_lock(
      database, kLockOrchestrationDatabase, [&](storage::Connection& connection) -> Result<OrchestrationRunWithSteps> {
        auto run = storage::query_optional_row(connection, run_sql, decode_run_row, run_id);
        // The outer result holds a failed query and the inner optional a missing row; they are
        // checked in this order because the optional exists only on success.
        if (!run) return fail(orchestration_sqlite_error("Get orchestration run failed", run.error()));
        if (!run->has_value()) return fail(invalid_orchestration_request(fmt::format("run {} does not exist", run_id)));
        QZ_TRY(std::vector<OrchestrationStepAttempt> steps,
               storage::query_list(connection, steps_sql, kStepSentences, decode_step_attempt_row, run_id));
        return OrchestrationRunWithSteps{std::move(**run), std::move(steps)};
      });
}

}  // namespace qz::orchestration
