#pragma once
// Closing review executions whose owner went away (a restart, a cancelled or
// torn-down reviewer, a stale reservation blocking a retry), once the caller
// has proven no process of theirs still runs. The execution is failed and
// the reviewer's private_review marker settled in one transaction, or
// neither. Both operations are safe to repeat.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/store_list_queries.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

// Oldest first, then by execution id.
Result<std::vector<ReservedReviewExecution>> list_reserved_review_executions(storage::Database& database);

// True when this call failed the execution. With a cutoff only a reservation
// created at or before it is failed.
Result<bool> recover_stale_review_execution(storage::Database& database, std::string_view execution_id,
                                            std::string_view session_id, std::string_view error_message,
                                            std::optional<std::int64_t> cutoff_ms,
                                            const time::Clock& clock = time::system_clock());

struct PrivateReviewCancellation {
  std::string execution_id;
  std::string status;  // after the call
  std::optional<std::int64_t> dispatched_at;
  bool failed_now = false;
};

// Empty when the session has no review execution.
Result<std::optional<PrivateReviewCancellation>> reconcile_private_review_cancellation(
    storage::Database& database, std::string_view session_id, std::string_view run_id, std::string_view step_id,
    std::int64_t attempt, std::string_view error_message, const time::Clock& clock = time::system_clock());

}  // namespace qz::orchestration
