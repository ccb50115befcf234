#pragma once
// The team usage ledger: one row per (team run, member session) whose token
// counts only grow, so a late or repeated report with smaller counts never
// lowers them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::storage {

class Database;

struct TeamUsageRecord {
  std::string run_id{};
  std::string session_id{};
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t reasoning_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t observed_turns = 0;
  std::optional<std::string> model{};
  std::optional<std::string> effort{};
  std::optional<bool> fast_mode{};
  std::int64_t updated_at = 0;  // stored unchanged
};

// Records a member's usage under the database lock, in one statement: a new
// row, or the existing one with each count and updated_at raised to the
// larger value and model, effort and fast mode replaced unless the new value
// is absent. A count beyond SQLite's INTEGER range fails before the lock is
// taken ("Team usage <field> exceeds SQLite INTEGER"); nothing is written
// when it fails.
Result<void> upsert_team_usage(Database& database, const TeamUsageRecord& usage);

// Each record as above, all in one transaction whose commit does not wait
// for the disk (the figures follow a live stream and are written again at
// the next report); a record that fails is skipped. Its failures, by
// session id; every record's when the transaction failed.
std::vector<std::pair<std::string, AppError>> upsert_team_usages(Database& database,
                                                                 const std::vector<TeamUsageRecord>& usages);

}  // namespace qz::storage
