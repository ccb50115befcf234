#pragma once
// A session's project-context totals as one replaceable set of pc_telemetry
// rows: every write first removes the set the session's bucket held, so the
// table keeps the latest totals per session (16 to 18 rows, each expiring
// 30 days on). The only writer of pc_telemetry. Blocking.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"

namespace qz::project_context {

class ContextStore;

struct SessionMetrics {
  std::string session_id = {};
  std::uint64_t background_maintenance_tokens = 0;
  std::uint64_t foreground_injected_tokens = 0;
  std::uint64_t phase_tool_tokens = 0;
  std::uint64_t llm_maintenance_tokens = 0;
  std::uint64_t total_project_context_tokens = 0;
  std::uint32_t file_reads_before_first_edit = 0;
  std::uint32_t searches_before_first_edit = 0;
  std::uint32_t tool_calls_before_first_edit = 0;
  std::uint32_t estimated_avoided_reads = 0;
  std::uint32_t rework_turns = 0;
  std::uint32_t misretrieval_recoveries = 0;
  std::uint32_t phase_tool_calls = 0;
  std::uint32_t reports_accepted = 0;
  std::uint32_t reports_discarded = 0;
  std::uint32_t observed_citation_uses = 0;
  std::uint32_t inferred_citation_uses = 0;
  std::optional<std::uint64_t> time_to_first_edit_ms = {};
  std::optional<std::uint64_t> time_to_first_green_ms = {};
};

// The rows written; 0 without touching the store for a blank project key or
// session id. The bucket is "session:" and the session id, bounded to 120
// characters; values are capped at the largest i64.
Result<std::uint32_t, ProjectContextError> write_session_metrics(ContextStore& store, std::string_view project_key,
                                                                 std::string_view workspace_key,
                                                                 const SessionMetrics& metrics);

}  // namespace qz::project_context
