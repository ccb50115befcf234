#pragma once
// A run's live coordination state rebuilt purely from its rows, for a resume
// after the application restarted: its tasks, its lead and the workers to
// bring back (one row per slot, the newest), the claims still current, the
// injection-delivery counters from its events, and the halt of a run that is
// draining or paused for quota. Nothing is written; the caller holds the
// run's lifecycle and admission locks.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

// Exactly "advisory" or "strict"; else "unknown persisted Team ownership mode {text}".
[[nodiscard]] Result<TeamOwnershipMode, std::string> parse_team_ownership_mode(std::string_view text);

struct ReconstructedTeamRun {
  TeamCoordinator coordinator;
  // The durable rows of the workers to reopen, by slot.
  std::vector<storage::TeamMemberRow> workers;
};

// Refusals, in the order checked: "persisted Team multiplier {n} is outside
// 1..=5", the database's text, "Team run {id} has no durable lead member",
// "Team run {id} has an invalid durable lead identity", the mode's text,
// "negative wave index on Team task {label}", "invalid persisted
// {files|dependencies} for Team task {label}: {why}", the status's text,
// "Team worker {id} owns multiple active durable tasks", "Team slot {n} is
// persisted with role {role}", "invalid Team worker slot {n}".
[[nodiscard]] Result<ReconstructedTeamRun, std::string> reconstruct_team_runtime(storage::Database& database,
                                                                                 const storage::TeamRunRow& run,
                                                                                 std::int64_t now_ms);

// Whether the run's events hold its "run_registered": a run that only holds
// a start reservation is not registered.
[[nodiscard]] Result<bool, std::string> team_run_is_registered(storage::Database& database, std::string_view run_id);

}  // namespace qz::team
