#pragma once
// The command layer around the writer merge saga: a merge asked for by the
// interface must come from the writer attempt that owns the step (its
// latest attempt, bound to a backend-owned session, whose attested terminal
// is what the merge stages), and a durable intent left by an interrupted
// merge is completed by its operation key. Failures are GitOpError records:
// Git's own pass through unchanged, every other one is a "stalePreview"
// with one of three messages and the cause as `raw`. Neither takes the
// run's lifecycle lock or effect fence; the saga's durable merge fence is
// what a merge is validated against.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "orchestration/records/merge_step_input.hpp"
#include "orchestration/store/writer_merge_saga.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

inline constexpr std::string_view kNoWriterAuthority =
    "The orchestration writer has no valid native terminal authority. Refresh the run before integrating.";
inline constexpr std::string_view kStaleMergeFence =
    "The orchestration merge fence is stale. Refresh the run before integrating.";
inline constexpr std::string_view kMergeIntentGone =
    "The durable orchestration merge intent no longer exists. Refresh the run.";

// The saga for the request; with the writer's session as authority its
// attested terminal is staged, without (an existing intent) nothing is.
// Blocking.
Result<WriterMergeOutcome, git::GitOpError> integrate_writer_merge(storage::Database& database,
                                                                   WriterMergesInFlight& merges,
                                                                   const OrchestrationMergeStepInput& input,
                                                                   const std::optional<std::string>& authority);

// Completes the intent of the operation key. Blocking.
Result<WriterMergeOutcome, git::GitOpError> reconcile_merge_intent(storage::Database& database,
                                                                   WriterMergesInFlight& merges,
                                                                   std::string_view operation_key);

// Both emit the saga's events after its commits. `database` is the open
// main database, which outlives every merge.
boost::asio::awaitable<Result<git::GitOpResult, git::GitOpError>> merge_step_body(storage::Database& database,
                                                                                  WriterMergesInFlight& merges,
                                                                                  shell::ApplicationHandle app,
                                                                                  OrchestrationMergeStepInput input);
// Blocking: call from the blocking pool.
Result<git::GitOpResult, git::GitOpError> reconcile_merge_intent_body(storage::Database& database,
                                                                      WriterMergesInFlight& merges,
                                                                      const shell::ApplicationHandle& app,
                                                                      const std::string& operation_key);

}  // namespace qz::orchestration
