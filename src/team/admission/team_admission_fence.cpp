/*
 * Closes a run to new turns and builds the records that report it. The database path stores the
 * fence first and then adopts its epoch into the live run; the local path advances the epoch in
 * memory alone. Both leave admission closed and the coordinator's pending work dropped, and both
 * can be repeated without restarting a cancellation.
 */
#include "team/admission/team_admission_fence.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/time/clock.hpp"
#include "team/admission/team_quiescence.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_database_job.hpp"

namespace qz::team {

namespace {

// Callers check for kActive first, so a run further along in cancelling is not set back to
// kRequested.
void start_cancelling(TeamRuntimeState& runtime) {
  runtime.cancellation = TeamCancellationState::kRequested;
  runtime.phase = TeamRunPhase::kCancelling;
}

}  // namespace

void adopt_admission_fence(TeamRunState& run, std::uint64_t stored_epoch) {
  TeamRuntimeState& runtime = run.runtime;
  // The epoch never moves backwards: live 3 with stored 4 gives 4, live 5 with stored 4 stays 5.
  runtime.cancellation_epoch = std::max(runtime.cancellation_epoch, stored_epoch);
  if (runtime.cancellation == TeamCancellationState::kActive) start_cancelling(runtime);
  runtime.admission_closed = true;
  reset_team_turn_state(run.coordinator);
}

void close_admission_locally(TeamRunState& run) {
  TeamRuntimeState& runtime = run.runtime;
  if (runtime.cancellation == TeamCancellationState::kActive) {
    // An active run at epoch 4 moves to 5; a second call finds it no longer active and leaves 5.
    if (runtime.cancellation_epoch < std::numeric_limits<std::uint64_t>::max()) ++runtime.cancellation_epoch;
    start_cancelling(runtime);
  }
  runtime.admission_closed = true;
  reset_team_turn_state(run.coordinator);
}

void reset_team_turn_state(TeamCoordinator& coordinator) {
  coordinator.pending_notes.clear();
  coordinator.member_notices.clear();
  coordinator.digest_lines.clear();
  coordinator.plan_reask_pending = false;
}

TeamChangeBatch team_violation_batch(std::string_view session_id, std::string_view reason, std::uint64_t epoch) {
  TeamChangeBatch batch;
  batch.changes.emplace_back(SetRunStatus{"interrupted"});
  batch.add_event("runtime_safety_violation", std::string(session_id),
                  fmt::format("{{\"violation\":{},\"cancellationEpoch\":{}}}", json_string_literal(reason), epoch));
  batch.changed = true;
  return batch;
}

std::string budget_admission_closed_payload(std::uint64_t epoch, std::string_view active_turns_json) {
  auto parsed = json::parse(active_turns_json);
  // Writing out the parsed value keeps malformed text from breaking the surrounding object.
  const std::string turns = parsed.has_value() ? json::to_string(*parsed) : std::string("[]");
  return fmt::format("{{\"cancellationEpoch\":{},\"activeTurns\":{}}}", epoch, turns);
}

boost::asio::awaitable<Result<team::TeamRunControl, std::string>> close_team_admission(storage::Database& database,
                                                                                          const std::string& run_id,
                                                                                          TeamRunState& run,
                                                                                          bool quota) {
  // The turn list is taken before the coroutine suspends, and the job holds copies, so it does not
  // read the live run.
  const std::string active = active_turn_ids_json(run.runtime);
  auto close = [run_id, active, quota](storage::Database& db) -> Result<team::TeamRunControl> {
    // The close makes a missing control row itself, inside its own
    // transaction, and names a row it cannot read back.
    return team::close_team_admission(db, run_id, active, time::unix_millis(), quota);
  };
  QZ_CO_TRY(team::TeamRunControl control, co_await on_team_database(database, std::move(close)));
  // run is used again after the wait, so the caller must keep it alive until the coroutine
  // finishes.
  adopt_admission_fence(run, control.cancellation_epoch);
  co_return control;
}

}  // namespace qz::team
