#pragma once
// A team run's control row and its write leases. The admission fence
// ('open' → 'closing' → 'closed', or back to 'open' when a quota-paused run
// resumes) and the write base (a generation counted up at each wave
// checkpoint) are changed only by guarded statements, so racing team tasks
// cannot close a fence twice, count the epoch twice or validate a lease
// against a base that moved. Times are the caller's Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "team/store/team_run_readers.hpp"
#include "team/store/team_turn_readers.hpp"

namespace qz::storage {
class Connection;
class Database;
}  // namespace qz::storage

namespace qz::team {

using TeamRunControlRow = TeamRunControl;
using TeamWriteLeaseRow = TeamWriteLease;

// "Read Team run control failed: " + error.
Result<std::optional<TeamRunControlRow>> get_team_run_control(storage::Database& database, std::string_view run_id);
Result<std::optional<TeamRunControlRow>> get_team_run_control(storage::Connection& connection, std::string_view run_id);

// Creates the control row when missing; "Team run <id> does not exist" when
// the run is missing.
Result<void> ensure_team_run_control(storage::Database& database, std::string_view run_id, std::int64_t now_ms);
Result<void> ensure_team_run_control(storage::Connection& connection, std::string_view run_id, std::int64_t now_ms);

// Moves the base to the head and dirty paths, generation + 1, while the
// fence is open; returns the new generation.
Result<std::uint64_t> advance_team_base(storage::Database& database, std::string_view run_id,
                                        std::string_view base_head, std::string_view base_dirty_paths_json,
                                        std::int64_t now_ms);

// The run's settings (naming the new checkpoint) and the base moved to that
// checkpoint with no dirty paths, in one transaction: either both or
// neither, so a failed write never leaves the settings ahead of the base.
Result<std::uint64_t> advance_team_checkpoint(storage::Database& database, std::string_view run_id,
                                              std::string_view config_json, std::string_view checkpoint_sha,
                                              std::int64_t now_ms);

// Closes an open fence (epoch + 1, active turns stored; with `pause_run` the
// run becomes 'quota_paused') and returns the row; a fence not open is
// returned unchanged.
Result<TeamRunControlRow> close_team_admission(storage::Database& database, std::string_view run_id,
                                               std::string_view active_turns_json, std::int64_t now_ms, bool pause_run);
// The same close as one part of the caller's open transaction, so that it
// lands or is undone with the caller's other writes.
Result<TeamRunControlRow> close_team_admission_in_transaction(storage::Connection& connection, std::string_view run_id,
                                                              std::string_view active_turns_json, std::int64_t now_ms,
                                                              bool pause_run);

// Only a closing fence of a quota-paused run reopens; the run runs again.
Result<void> reopen_team_admission(storage::Database& database, std::string_view run_id, std::int64_t now_ms);

// 'closing' → 'closed'; anything else is left alone.
Result<void> finish_team_admission_close(storage::Database& database, std::string_view run_id, std::int64_t now_ms);
Result<void> finish_team_admission_close(storage::Connection& connection, std::string_view run_id, std::int64_t now_ms);

// "Read Team write lease failed: " + error.
Result<std::optional<TeamWriteLeaseRow>> get_team_write_lease(storage::Database& database, std::string_view run_id,
                                                              std::string_view session_id,
                                                              std::uint64_t assignment_generation);

// Whether the assignment's lease is validated at this base generation,
// inserting it while the fence is open and the base valid at exactly it.
Result<bool> validate_team_write_lease(storage::Database& database, std::string_view run_id,
                                       std::string_view session_id, std::uint64_t assignment_generation,
                                       std::uint64_t base_generation, std::int64_t now_ms);

// Marks the base of that generation invalid and the assignment's lease
// invalid with the reason (kept even when the base moved on).
Result<void> invalidate_team_base(storage::Database& database, std::string_view run_id, std::string_view session_id,
                                  std::uint64_t assignment_generation, std::uint64_t base_generation,
                                  std::string_view reason, std::int64_t now_ms);

// Drops the member's lease under that generation when a new assignment is
// handed out with it. Generations count per task, so a member's next task
// can carry the number its last one had; the lease under that number proves
// the earlier assignment's base, not this one's.
Result<void> clear_team_write_lease(storage::Database& database, std::string_view run_id, std::string_view session_id,
                                    std::uint64_t assignment_generation);

// The refusal's rendering of the found pair: None, or Some(("open", "running")).
std::string render_admission_found(const std::optional<std::pair<std::string, std::string>>& found);

}  // namespace qz::team
