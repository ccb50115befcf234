/*
 * Lets SQLite add up a run's attempts in a single statement, so spent and held figures come from
 * the same view of the rows.
 */
#include "orchestration/budget/run_usage_totals.hpp"

#include "orchestration/records/row_columns.hpp"
#include "storage/connection.hpp"
#include "storage/query/query.hpp"

namespace qz::orchestration {
namespace {

// The selected columns stand in the order of the RunUsageTotals fields and must change together
// with them. MIN works as a logical AND over the cost flags: a single 0 makes the run's costs
// unknown. The outer COALESCE calls turn an empty set into zero sums and known costs.
constexpr std::string_view kRunUsageTotalsSql =
    "SELECT COALESCE(SUM(cost_usd), 0.0), "
    "COALESCE(MIN(CASE WHEN status IN ('pending', 'ready', 'skipped') THEN 1 ELSE cost_usd_known END), 1), "
    "COALESCE(SUM(input_tokens), 0), COALESCE(SUM(output_tokens), 0), "
    "COALESCE(SUM(CASE WHEN status IN ('running', 'verifying', 'waiting_approval', 'merging') "
    "THEN reserved_cost_usd ELSE 0.0 END), 0.0), "
    "COALESCE(SUM(CASE WHEN status IN ('running', 'verifying', 'waiting_approval', 'merging') "
    "THEN reserved_input_tokens ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN status IN ('running', 'verifying', 'waiting_approval', 'merging') "
    "THEN reserved_output_tokens ELSE 0 END), 0) "
    "FROM orchestration_step_attempts WHERE run_id = ?1";

// These types are listed in column order, with the 0 or 1 cost flag read as a bool.
Result<RunUsageTotals, storage::SqlError> decode_totals(const storage::Row& row) {
  return decode_record<RunUsageTotals, double, bool, std::int64_t, std::int64_t, double, std::int64_t, std::int64_t>(
      row);
}

}  // namespace

Result<RunUsageTotals, storage::SqlError> read_run_usage_totals(storage::Connection& connection,
                                                                std::string_view run_id) {
  return storage::query_one_row(connection, kRunUsageTotalsSql, decode_totals, run_id);
}

}  // namespace qz::orchestration
