#pragma once
// The team turn ledger: one row per model turn of a team member (root turns,
// native child turns of a member's sub-agents, and turns recovered after a
// restart), admitted against the run's admission fence and ended exactly
// once. Every update is guarded by status 'active'. Validation refusals run
// before the lock; times are the caller's Unix milliseconds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/sql_error.hpp"
#include "team/store/team_turn_store.hpp"

namespace qz::storage {
class Connection;
class Database;
class Row;
}  // namespace qz::storage

namespace qz::team {

using TeamTurnLedgerRow = TeamTurnRecord;

struct NativeChildAttribution {
  bool inserted = false;
  bool active = false;
  friend bool operator==(const NativeChildAttribution&, const NativeChildAttribution&) = default;
};

// The 22 columns in record order; negative counts, generations and epochs
// read as 0.
Result<TeamTurnLedgerRow, storage::SqlError> map_team_turn_ledger_row(const storage::Row& row);

// Inserts the row as an active turn only while the run's fence is 'open' at
// the row's epoch: "Team run <id> admission closed before turn attribution"
// otherwise. A second active row of the same member and provider turn fails
// on the unique index ("Begin Team turn failed: " + error).
Result<void> begin_team_turn(storage::Database& database, const TeamTurnLedgerRow& turn);

// The run's turns by start time, then id.
Result<std::vector<TeamTurnLedgerRow>> list_team_turns(storage::Database& database, std::string_view run_id);

// Every session bound as a team worker, of any run.
Result<std::vector<std::string>> list_team_worker_session_ids(storage::Database& database);

// Fills the member's active rows' settings (blank = absent); a root row
// always takes a new model, a child only while its model is 'unknown'.
Result<std::uint64_t> enrich_active_team_turns(storage::Database& database, std::string_view run_id,
                                               std::string_view session_id, std::optional<std::string_view> model,
                                               std::optional<std::string_view> effort,
                                               std::optional<std::string_view> mode);

Result<NativeChildAttribution> attribute_native_child_turn(storage::Database& database, std::string_view id,
                                                           std::string_view run_id, std::string_view session_id,
                                                           std::string_view provider_turn_id,
                                                           std::optional<std::string_view> model,
                                                           std::int64_t started_at);

// True when exactly one active row matched; the provider count never drops.
Result<bool> update_native_child_turn(storage::Database& database, std::string_view run_id, std::string_view session_id,
                                      std::string_view provider_turn_id, std::optional<std::string_view> model,
                                      std::optional<std::uint64_t> provider_reported_tokens);

Result<std::optional<TeamTurnLedgerRow>> finish_native_child_turn(
    storage::Database& database, std::string_view run_id, std::string_view session_id,
    std::string_view provider_turn_id, std::string_view status, std::optional<std::string_view> model,
    std::optional<std::uint64_t> provider_reported_tokens, std::int64_t completed_at);

// Inserts an active recovery root turn unless the member's root turn is
// still active; refused when the fence's epoch moved.
Result<bool> record_recovered_team_turn(storage::Database& database, const TeamTurnLedgerRow& turn);

Result<std::uint64_t> reconcile_active_team_turns(storage::Database& database, std::string_view run_id,
                                                  std::int64_t now_ms);
Result<std::uint64_t> reconcile_active_team_turns(storage::Connection& connection, std::string_view run_id,
                                                  std::int64_t now_ms);
Result<std::uint64_t> reconcile_active_team_member_turns(storage::Database& database, std::string_view run_id,
                                                         std::string_view session_id, std::int64_t now_ms);
// Interrupts the active rows of every member not in the live set.
Result<std::uint64_t> reconcile_team_occupancy(storage::Database& database, std::string_view run_id,
                                               const std::vector<std::string>& live_session_ids, std::int64_t now_ms);

}  // namespace qz::team

template <>
struct qz::json::RecordTraits<qz::team::TeamTurnRecord> {
  using R = team::TeamTurnRecord;
  static constexpr std::string_view name = "TeamTurnLedgerRow";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("runId", &R::run_id), field("sessionId", &R::session_id),
      field("providerTurnId", &R::provider_turn_id), field("memberRole", &R::member_role),
      field("taskId", &R::task_id), field("assignmentGeneration", &R::assignment_generation),
      field("turnKind", &R::turn_kind), field("model", &R::model), field("effort", &R::effort),
      field("mode", &R::mode), field("rework", &R::rework), field("status", &R::status),
      field("inputTokens", &R::input_tokens), field("outputTokens", &R::output_tokens),
      field("reasoningTokens", &R::reasoning_tokens), field("cachedInputTokens", &R::cached_input_tokens),
      field("providerReportedTokens", &R::provider_reported_tokens), field("durationMs", &R::duration_ms),
      field("cancellationEpoch", &R::cancellation_epoch), field("startedAt", &R::started_at),
      field("completedAt", &R::completed_at));
};
