#pragma once
// The records the project-context commands hand to the interface: the status
// and the diagnostics of one scope, written as compact JSON with every key
// present (an absent value as null) in a fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "project_context/model/context_status.hpp"
#include "project_context/store/scope_queries.hpp"

namespace qz::project_context {

struct ProjectContextStatus {
  std::string project_key;
  std::string workspace_key;
  std::string project_path;
  std::string workspace_path;
  std::optional<std::string> branch;
  std::optional<std::string> head;
  bool is_git = false;
  IndexState state = IndexState::kBuilding;
  std::optional<std::string> last_success_at;
  std::uint32_t indexed_files = 0;
  std::uint32_t claim_count = 0;
  ContextCoverage coverage;
  std::vector<SourceStatus> sources;
  std::vector<std::string> degraded_sources;
  UsageSummary usage_30d;
  std::optional<ProjectContextErrorKind> last_error_class;
  std::int64_t index_generation = 0;
  std::uint64_t disk_bytes = 0;
};

struct ProjectContextDiagnostics {
  std::string database_path;
  std::uint32_t schema_version = 4;
  std::string project_key;
  std::string workspace_key;
  std::vector<RecentJob> jobs;
  std::vector<SourceStatus> sources;
  SourceCapability capability_mode = SourceCapability::kGeneric;
  std::vector<std::pair<std::string, std::uint64_t>> excluded_counts;
  std::uint64_t last_compile_latency_ms = 0;
  std::optional<std::string> last_abstention;
  std::vector<std::string> corruption_history;
  std::uint64_t disk_bytes = 0;
};

[[nodiscard]] json::Value status_to_json(const ProjectContextStatus& status);
[[nodiscard]] json::Value diagnostics_to_json(const ProjectContextDiagnostics& diagnostics);

}  // namespace qz::project_context
