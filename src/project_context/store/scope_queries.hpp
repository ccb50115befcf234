#pragma once
// The store reads behind the status and diagnostics views, and the
// co-change read of packet retrieval. Each runs under
// the store's lock; a failed read is logged at debug level ("project context
// read degraded: <error>") and gives what it has (zeros, an empty list).
// Counts saturate into u32. Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "project_context/store/context_store.hpp"

namespace qz::project_context {

struct ScopeIndexCounts {
  std::uint32_t indexed_files = 0;
  std::uint32_t live_claims = 0;
};

// Distinct not-excluded paths of pc_files and claims not "invalidated", of
// the workspace or the project-wide workspace ''.
[[nodiscard]] ScopeIndexCounts count_scope_index(ContextStore& store, std::string_view project_key,
                                                 std::string_view workspace_key);

struct UsageSummary {
  std::uint32_t packets_compiled = 0;
  std::uint32_t abstentions = 0;
  std::uint32_t citations_used = 0;
};

// The pc_usage sums of the project (or '') over the days from `today` minus
// 30 days on; `now` gives that day.
[[nodiscard]] UsageSummary read_usage_30d(ContextStore& store, std::string_view project_key);

struct RecentJob {
  std::string job_id;
  std::string kind;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::string outcome;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> cancel_reason;
};

// The newest pc_jobs rows of the project (or ''), by started_at descending
// then job_id; `limit` is taken as 1 to 500.
[[nodiscard]] std::vector<RecentJob> read_recent_jobs(ContextStore& store, std::string_view project_key,
                                                      std::uint32_t limit);

// The paths that changed in the same commits of the project as the seeds
// (pc_git_path_changes), most shared commits first, then by path; each seed
// contributes its best `limit` partners (a seed given twice counts twice),
// the seeds themselves are left out, and at most `limit` (1 to 500) come
// back. Read on the store's reading connection (the prompt path must not
// wait behind an indexing write), held for the whole scan.
[[nodiscard]] std::vector<std::string> read_co_changed_paths(ContextStore& store, std::string_view project_key,
                                                             const std::vector<std::string>& seeds,
                                                             std::uint32_t limit);

[[nodiscard]] std::int64_t read_store_index_generation(ContextStore& store);

}  // namespace qz::project_context
