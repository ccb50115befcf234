/*
 * Settles one managed agent turn in up to three blocking-pool jobs run one after the other. The
 * outcome of the publication job feeds the usage job and also decides whether the accounting job
 * runs at all. Run events are gathered in that order, and the first job to fail ends the chain
 * with its error, so events from earlier jobs are not returned in that case.
 */
#include "orchestration/managed/native_terminal.hpp"

#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/blocking_result.hpp"
#include "orchestration/managed/terminal_publication.hpp"
#include "orchestration/records/run_with_steps.hpp"
#include "orchestration/store/terminal_accounting.hpp"

namespace qz::orchestration::managed {
namespace {

// The accounting of a version 2 run; other runs keep none.
Result<std::vector<OrchestrationEvent>, std::string> reconcile_accounting(storage::Database& database,
                                                                          const std::string& run_id) {
  auto run = get_orchestration_run_with_steps(database, run_id);
  if (!run.has_value()) return fail(run.error().display());
  // A plan that carries no schemaVersion counts as an older run and yields an empty list, not an
  // error.
  const json::Value* schema = run->run.plan.find("schemaVersion");
  if (schema == nullptr || schema->as_i64() != 2) return std::vector<OrchestrationEvent>{};
  auto reconciled = reconcile_v2_terminal_accounting(database, run_id);
  if (!reconciled.has_value()) return fail(reconciled.error().display());
  return std::move(reconciled->events);
}

}  // namespace

boost::asio::awaitable<Result<std::vector<OrchestrationEvent>, std::string>> settle_native_terminal(
    NativeTerminalContext context, std::string session_id, bool reconcile_accounting_after) {
  using Events = std::vector<OrchestrationEvent>;
  if (!context.database) co_return fail(std::string("Orchestration store is unavailable"));
  QZ_CO_TRY(const EntryHandle entry, context.registry.find(session_id));
  if (!entry || entry->purpose != OrchestrationSessionPurpose::kAgentTurn) co_return Events{};
  const std::string run_id = entry->owner.run_id;
  QZ_CO_TRY(auto fence, context.lifecycle.effect_fence(run_id));
  // The hold stays in the coroutine frame until the function returns, so it spans all the jobs
  // below. Were it dropped between them, an exclusive holder could change the run after
  // publication and before accounting.
  auto shared = co_await fence->hold_shared();

  // The registry is captured as a plain pointer, so whoever starts this coroutine must keep it
  // alive; the database travels as a shared pointer and the id as a copy.
  ManagedSessionRegistry* registry = &context.registry;
  std::shared_ptr<storage::Database> database = context.database;
  auto publish = [registry, database, session_id] {
    return publish_managed_terminal(*registry, *database, session_id);
  };
  QZ_CO_TRY(const ManagedTerminalOutcome outcome,
            joined(co_await rt::run_blocking(std::move(publish)), "Managed terminal publication"));
  WriterMergesInFlight* merges = &context.lifecycle.merges();
  auto terminalize = [database, merges, outcome] { return terminalize_unattested_usage(*database, *merges, outcome); };
  QZ_CO_TRY(Events events,
            joined(co_await rt::run_blocking(std::move(terminalize)), "Unattested usage terminalization"));
  // terminalize_native_session asks for the accounting and stage_policy_rejection does not; any
  // outcome other than TerminalPublished skips it even when asked.
  if (reconcile_accounting_after && std::holds_alternative<TerminalPublished>(outcome)) {
    auto reconcile = [database, run_id] { return reconcile_accounting(*database, run_id); };
    QZ_CO_TRY(Events reconciled, joined(co_await rt::run_blocking(std::move(reconcile)), "Native terminal accounting"));
    events.insert(events.end(), std::make_move_iterator(reconciled.begin()), std::make_move_iterator(reconciled.end()));
  }
  co_return events;
}

}  // namespace qz::orchestration::managed
