/*
 * Brings the stored accounting of a run's listed attempts up to date in one store transaction, so
 * an error on a later attempt also undoes the rows and events of the earlier ones. The run and its
 * plan schema are checked first, then the owners are listed, and each owner's attempt is read and
 * handed to the per-attempt reconciliation.
 */
#include "orchestration/store/terminal_accounting.hpp"

#include "orchestration/model/orchestration_errors.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/run_reads.hpp"
#include "orchestration/records/store_list_queries.hpp"
#include "orchestration/store/store_frame.hpp"
#include "orchestration/terminal/step_reopen.hpp"

namespace qz::orchestration {

Result<ReconciledRunAccounting> reconcile_v2_terminal_accounting(storage::Database& database, std::string_view run_id,
                                                                 const time::Clock& clock) {
  QZ_TRY_VOID(require_orchestration_field(run_id, "runId"));
  // Read once before the lock is requested, so the whole pass works with one time however long the
  // wait or the list is.
  const std::int64_t now = time::unix_millis(clock);
  static constexpr StoreContexts kContexts{.lock = "Lock V2 terminal accounting reconciliation failed",
                                           .begin = "Begin V2 terminal accounting reconciliation failed",
                                           .commit = "Commit V2 terminal accounting reconciliation failed"};
  return in_store_transaction(
      database, kContexts, [&](storage::Connection& connection, StoreCommit&) -> Result<ReconciledRunAccounting> {
        QZ_TRY(const OrchestrationRun run, read_orchestration_run(connection, run_id));
        QZ_TRY(const bool v2, check_frozen_plan_schema(run));
        if (!v2) {
          return fail(
              invalid_orchestration_request("V2 terminal accounting reconciliation cannot target a legacy run"));
        }
        QZ_TRY(const std::vector<TerminalAccountingOwner> owners, list_terminal_accounting_owners(connection, run_id));
        ReconciledRunAccounting out;
        for (const TerminalAccountingOwner& owner : owners) {
          QZ_TRY(const OrchestrationStepAttempt attempt,
                 read_step_attempt(connection, run_id, owner.node_id, {true, owner.attempt}));
          QZ_TRY(ReconciledAccounting reconciled, reconcile_terminal_accounting(connection, run, attempt, now));
          if (!reconciled.event) continue;  // not an attested agent task, or already reconciled
          // Both vectors grow together, so equal indexes belong to one attempt: of three owners
          // where the second yields no event, positions 0 and 1 hold the first and the third.
          out.attempts.push_back(std::move(reconciled.attempt));
          out.events.push_back(std::move(*reconciled.event));
        }
        return out;
      });
}

}  // namespace qz::orchestration
