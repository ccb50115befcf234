#pragma once
// What a run has durably consumed and what its active attempts hold back,
// in one aggregate row over its step attempts.

#include <cstdint>
#include <string_view>

#include "core/result.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

// Spent sums cover attempts in every status; reservations only those of the
// active attempts (running, verifying, waiting_approval, merging). Costs are
// known unless an attempt past ready (and not skipped) has an unknown cost.
struct RunUsageTotals {
  double spent_cost_usd = 0.0;
  bool costs_known = true;
  std::int64_t spent_input_tokens = 0;
  std::int64_t spent_output_tokens = 0;
  double reserved_cost_usd = 0.0;
  std::int64_t reserved_input_tokens = 0;
  std::int64_t reserved_output_tokens = 0;
};

// Always one row, also for a run without attempts. A token sum beyond the
// 64-bit range is SQLite's "integer overflow".
Result<RunUsageTotals, storage::SqlError> read_run_usage_totals(storage::Connection& connection,
                                                                std::string_view run_id);

}  // namespace qz::orchestration
