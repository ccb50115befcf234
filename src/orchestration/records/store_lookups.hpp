#pragma once
// The single-row lookups of the orchestration store. Each decodes the first
// row only; a missing row is absence (except for the budget admission time,
// whose row must exist). Failures are the SQLite layer's error, for the
// calling operation to word under its own context: several operations share
// a lookup and each names its own. A session's managed-session marker is
// storage::read_managed_session_marker.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "orchestration/records/row_reads.hpp"
#include "orchestration/records/store_list_queries.hpp"
#include "storage/sql_error.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

// budget_admitted_at of the attempt row; absent: never admitted. No row
// fails with "Query returned no rows".
Result<std::optional<std::int64_t>, storage::SqlError> read_budget_admission_time(storage::Connection& connection,
                                                                                  std::string_view attempt_row_id);
// The reserved execution of exactly this review binding.
RowLookup<ReservedReviewExecution> find_reserved_review_execution(storage::Connection& connection,
                                                                  const ReviewBinding& binding);
RowLookup<ReservedReviewExecution> find_reserved_review_execution_for_session(storage::Connection& connection,
                                                                              std::string_view session_id);
RowLookup<std::string> read_start_request_hash(storage::Connection& connection, std::string_view run_id);
// payload_json of the run's newest "run.budget_exhausted" event.
RowLookup<std::string> read_last_budget_exhaustion_payload(storage::Connection& connection, std::string_view run_id);
// session_id of the attempt's unsettled managed session of that purpose.
RowLookup<std::string> find_unsettled_managed_session(storage::Connection& connection, const AttemptKey& key,
                                                      std::string_view purpose);
RowLookup<std::string> read_session_status(storage::Connection& connection, std::string_view session_id);
// purpose of the session's settled marker for that owner.
RowLookup<std::string> read_settled_session_purpose(storage::Connection& connection, std::string_view session_id,
                                                    const AttemptKey& key);

}  // namespace qz::orchestration
