#pragma once
// The durable start protocol of a team run. The start is first reserved (run,
// control and lead member rows, the lead bound to the run); once the worker
// sessions exist it is either registered (the workers become members) or its
// abort is claimed, the provisional workers deleted and the reservation
// rolled back. The events "run_registered" and "run_abort_claimed" are the
// fences: for one reservation at most one of the two paths ever succeeds.
//
// Each operation is one transaction under the database lock that re-reads
// everything it decides on; any refusal or failure leaves no trace. Times are
// the caller's Unix milliseconds; ids are made by the caller.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/records/team_runs.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

struct TeamStartReservation {
  std::string_view run_id{};
  std::string_view lead_member_id{};
  std::string_view event_id{};
  std::string_view lead_session_id{};
  std::string_view project_path{};
  std::string_view workspace_path{};
  std::int64_t multiplier = 0;
  std::string_view mode{};
  std::string_view config_json{};
  std::int64_t now = 0;
};

struct TeamWorkerRegistration {
  std::string id;  // the member id
  std::string session_id;
  std::int64_t slot = 0;
};

struct TeamRegistration {
  std::string_view run_id{};
  std::string_view lead_session_id{};
  std::string_view project_path{};
  std::string_view workspace_path{};
  std::int64_t multiplier = 0;
  std::string_view mode{};
  std::vector<TeamWorkerRegistration> workers{};
  std::string_view event_id{};
  std::int64_t now = 0;
};

// Refused while the lead leads a running, quota-paused or draining run.
Result<void> reserve_team_start(storage::Database& database, const TeamStartReservation& reservation);

// Re-validates the reservation, the worker set and every worker's binding and
// workspace, replaces the workers' member rows and writes "run_registered"
// once. Returns the run as read at the start. Refused once an abort is claimed.
Result<storage::TeamRunRow> register_reserved_team_run(storage::Database& database,
                                                       const TeamRegistration& registration);

// Writes "run_abort_claimed" once; refused after registration.
Result<void> claim_team_start_abort(storage::Database& database, std::string_view run_id, std::string_view event_id,
                                    std::int64_t now);

// Deletes the run's provisional worker sessions (all closed or errored, the
// given set exactly) and the worker member rows; only after the claim.
Result<void> delete_team_provisional_workers(storage::Database& database, std::string_view run_id,
                                             const std::vector<std::string>& worker_session_ids);

// Unbinds the lead, completes the run and writes "run_start_aborted"; only
// after the claim, with no worker session left.
Result<void> rollback_team_start(storage::Database& database, std::string_view run_id, std::string_view lead_session_id,
                                 std::string_view event_id, std::int64_t now);

// At start-up, before any session is loaded: every worker session of a
// reservation that was never registered and whose process died with the
// last run is closed (status 'closed', `closed_at`), so the reservation can
// be aborted. Returns how many.
Result<std::uint64_t> close_interrupted_team_start_workers(storage::Database& database, std::string_view closed_at);

}  // namespace qz::team
