#pragma once
// The team turn ledger's finishing write: a member's root turn (provider
// turn id 'root') is closed exactly once with its terminal status, token
// counts, duration and completion time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Connection;
class Database;
}

namespace qz::team {

// One row of team_turn_ledger, columns in table order.
struct TeamTurnRecord {
  std::string id;
  std::string run_id;
  std::string session_id;
  std::string provider_turn_id;
  std::string member_role;
  std::string task_id;
  std::uint64_t assignment_generation = 0;
  std::string turn_kind;
  std::string model;
  std::string effort;
  std::string mode;
  bool rework = false;
  std::string status;
  std::optional<std::uint64_t> input_tokens{};
  std::optional<std::uint64_t> output_tokens{};
  std::optional<std::uint64_t> reasoning_tokens{};
  std::optional<std::uint64_t> cached_input_tokens{};
  std::optional<std::uint64_t> provider_reported_tokens{};
  std::optional<std::uint64_t> duration_ms{};
  std::uint64_t cancellation_epoch = 0;
  std::int64_t started_at = 0;  // Unix milliseconds
  std::optional<std::int64_t> completed_at{};

  friend bool operator==(const TeamTurnRecord&, const TeamTurnRecord&) = default;
};

// What a finished turn reports; absent counts are stored as NULL.
struct TeamTurnFinish {
  std::string_view run_id{};
  std::string_view session_id{};
  std::string_view status{};  // 'completed', 'interrupted', 'failed' or 'dispatch_failed'
  std::optional<std::uint64_t> input_tokens{};
  std::optional<std::uint64_t> output_tokens{};
  std::optional<std::uint64_t> reasoning_tokens{};
  std::optional<std::uint64_t> cached_input_tokens{};
  // When absent: completed_at - started_at, floored at 0.
  std::optional<std::uint64_t> duration_ms{};
  std::int64_t completed_at = 0;  // Unix milliseconds
};

// Reads the row with this id on the caller's connection (inside the
// caller's transaction and lock). Fails with "Read Team turn failed: ...",
// also when no row has that id.
Result<TeamTurnRecord> read_team_turn(storage::Connection& connection, std::string_view id);

// Finishes the member's active root turn in the run, under the database
// lock in one transaction, and returns the finished row; nullopt (nothing
// changed) when the member has no active root turn, so a second finish of
// the same turn, or a racing one, gets nothing back. A status that is not
// terminal or a count beyond SQLite's INTEGER range fails before the
// database is touched; any later failure leaves the turn active.
Result<std::optional<TeamTurnRecord>> finish_team_turn(storage::Database& database, const TeamTurnFinish& finish);

}  // namespace qz::team
