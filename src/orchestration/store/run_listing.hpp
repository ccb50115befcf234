#pragma once
// The interface's listing of a project's runs, of any status: newest
// created first, with an optional project filter (the project key or path
// matches project_run_filter_keys of the given path), an optional status and
// a row limit (100 when absent, else clamped to 1..500); and the listing of
// the runs that have not ended, which the interface offers for recovery. Each
// takes the lock for its one query and opens no transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "orchestration/records/orchestration_run.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

inline constexpr std::int64_t kDefaultRunListLimit = 100;
inline constexpr std::int64_t kMaximumRunListLimit = 500;

// Fails with "Prepare orchestration run list failed: ", "List orchestration
// runs failed: " or "Decode orchestration runs failed: " + cause.
Result<std::vector<OrchestrationRun>> list_orchestration_runs(storage::Database& database,
                                                              const std::optional<std::string>& project_path,
                                                              std::optional<OrchestrationRunStatus> status,
                                                              std::optional<std::int64_t> limit);

// The runs whose status is none of succeeded, failed, cancelled, newest
// update first; with a project path only those whose project key or path
// matches the path's project_run_filter_keys. Fails
// with "Prepare recovery run list failed: ", "List recovery runs failed: "
// or "Decode recovery runs failed: " + cause; never a partial list.
Result<std::vector<OrchestrationRun>> list_recovery_runs(storage::Database& database,
                                                         const std::optional<std::string>& project_path);

}  // namespace qz::orchestration
