#pragma once
// The start-up close-out of command gates and private reviews that a stopped
// application left `reserved`. Each execution is failed only after its
// process is proven gone from the durable receipts, holding its run's effect
// fence exclusively and the worktree lifecycle lock (the lock file included)
// meanwhile; a private review's snapshot is removed first. An execution whose
// absence cannot be proven stays reserved for the next start, untouched, and
// the reason is logged. Runs once per start; never fails as a whole.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}
namespace qz::sync {
class AsyncMutex;
}

namespace qz::orchestration {

class RunLifecycleRegistry;

// The log target of the close-out's start-up reports.
inline constexpr std::string_view kStartupLogTarget = "quillarbor_lib";

// Inside the managed root, named by the session id as a lowercase hyphenated
// UUID: "Review session id must be a valid UUID", or the root's own refusal.
Result<std::string, std::string> review_snapshot_path(std::string_view session_id);
// The canonical project of the review's run and its snapshot path, for the
// snapshot remover.
Result<std::pair<std::string, std::string>, std::string> review_cleanup_target(storage::Database& database,
                                                                                const std::string& run_id,
                                                                                const std::string& session_id);

// The checks the close-out asks, each blocking and replaceable; each passes
// or answers the reason.
struct InterruptedExecutionChecks {
  std::function<Result<void, std::string>(const std::string& execution_id)> command_gate_absent;
  std::function<Result<void, std::string>(const std::string& session_id)> provider_absent;
  std::function<Result<void, std::string>(const std::string& project, const std::string& snapshot)> remove_snapshot;
};

// The receipts of the data folder and the managed review root.
[[nodiscard]] InterruptedExecutionChecks default_interrupted_execution_checks();

// `lifecycle_gate` is the process's worktree lifecycle gate.
boost::asio::awaitable<void> close_interrupted_orchestration_executions(
    storage::Database& database, std::shared_ptr<sync::AsyncMutex> lifecycle_gate, RunLifecycleRegistry& lifecycle,
    InterruptedExecutionChecks checks);

}  // namespace qz::orchestration
