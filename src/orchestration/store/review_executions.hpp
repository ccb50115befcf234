#pragma once
// The durable record of one private review: reserved for one exact request
// (run, step attempt, gate and the merge it reviews) and bound to one
// reviewer session, carrying the dispatch intent (whether the prompt may
// already have reached the reviewer's provider), and ended exactly once,
// completed with its result or failed with its reason. A repeated request is
// answered from the record: the stored result once completed, a refusal
// after a failure or while the first is unfinished. Every update is guarded
// by the reserved status, so the first ending wins every race.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "orchestration/records/frozen_plan.hpp"
#include "orchestration/records/store_list_queries.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

struct OrchestrationRun;

// The frozen plan's producer map, once the gate is proven a read-only review
// gate on the writer's eligible pre-merge frontier of a schema-version-2 plan.
Result<FrozenEdgeMaps> resolve_private_review_gate(const OrchestrationRun& run, std::string_view writer_step_id,
                                                   std::string_view gate_id);

struct ReviewRequest {
  std::string run_id;
  std::string step_id;
  std::int64_t attempt = 0;
  std::string gate_id;
  std::string session_id;  // the reviewer; not part of the request's identity
  std::string source_sha;
  std::string target_sha;
  std::string target_branch;
};

// The new execution's id, or the stored result of a completed execution of
// the same request.
using ReviewExecutionReservation = std::variant<std::string, json::Value>;

Result<ReviewExecutionReservation> reserve_review_execution(storage::Database& database, const ReviewRequest& request,
                                                            const time::Clock& clock = time::system_clock());
// The session is not looked at.
Result<std::optional<ReservedReviewExecution>> find_reserved_review_execution(storage::Database& database,
                                                                              const ReviewRequest& request);
Result<std::optional<ReservedReviewExecution>> find_reserved_review_execution_for_session(storage::Database& database,
                                                                                          std::string_view session_id);
// Records the intent (keeping the first time) and answers the backend deadline.
Result<std::optional<std::int64_t>> mark_review_execution_dispatched(storage::Database& database,
                                                                     std::string_view execution_id,
                                                                     std::string_view session_id,
                                                                     const time::Clock& clock = time::system_clock());
Result<void> release_review_dispatch_intent(storage::Database& database, std::string_view execution_id,
                                            std::string_view session_id);
Result<void> complete_review_execution(storage::Database& database, std::string_view execution_id,
                                       const json::Value& result, const time::Clock& clock = time::system_clock());
Result<void> record_review_execution_failure(storage::Database& database, std::string_view execution_id,
                                             std::string_view error_message, const std::optional<std::string>& result,
                                             const time::Clock& clock = time::system_clock());
// Whether the execution bound to this session has ended.
Result<bool> read_terminal_review_proof(storage::Database& database, std::string_view execution_id,
                                        std::string_view session_id);

}  // namespace qz::orchestration
