#pragma once
// The index status of a scope as the engine keeps it, and the status event
// the interface receives ("project-context-status-changed", and
// "project-context-job-progress" for a change made on behalf of a job).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.hpp"
#include "project_context/model/project_context_error.hpp"

namespace qz::project_context {

enum class IndexState : std::uint8_t { kOff, kBuilding, kReady, kUpdating, kPartial, kStale, kUnavailable };
enum class IndexStage : std::uint8_t {
  kNotStarted,
  kIdentity,
  kRelations,
  kGit,
  kCurated,
  kStatic,
  kReconciliation,
  kComplete,
};
inline constexpr std::uint32_t kIndexStageCount = 7;

enum class SourceCapability : std::uint8_t { kGeneric, kSyntax, kSemantic, kCurated };
enum class SourceCompletion : std::uint8_t { kComplete, kPartial, kUnavailable, kUnsupported };

[[nodiscard]] std::string_view index_state_word(IndexState state);
[[nodiscard]] std::string_view index_stage_word(IndexStage stage);
[[nodiscard]] std::string_view capability_word(SourceCapability capability);
[[nodiscard]] std::string_view completion_word(SourceCompletion completion);

// The health of one evidence source of a scope, in memory only.
struct SourceStatus {
  std::string id;
  std::optional<std::string> last_run_at;
  std::optional<std::string> message;
  bool healthy = true;
  SourceCapability capability = SourceCapability::kGeneric;
  SourceCompletion completion = SourceCompletion::kUnavailable;
};
[[nodiscard]] json::Value source_status_to_json(const SourceStatus& source);

struct ContextCoverage {
  bool generic = false;
  bool syntax = false;
  bool semantic = false;
  bool git = false;
  bool documentation = false;
  bool recall = false;
  bool agent_observations = false;
};
[[nodiscard]] json::Value coverage_to_json(const ContextCoverage& coverage);

// What a status view copies out of a registry entry.
struct ScopeStatus {
  std::vector<SourceStatus> sources;
  std::optional<std::string> last_success_at;
  std::optional<std::string> running_job_id;
  std::uint32_t indexed_files = 0;
  std::uint32_t claim_count = 0;
  ContextCoverage coverage;
  IndexState state = IndexState::kBuilding;
  IndexStage stage = IndexStage::kNotStarted;
  std::optional<ProjectContextErrorKind> last_error_class;
};

struct ContextStatusEvent {
  std::string project_key;
  std::string workspace_key;
  std::optional<std::string> job_id;
  std::uint32_t indexed_files = 0;
  std::uint32_t claim_count = 0;
  IndexState state = IndexState::kBuilding;
  IndexStage stage = IndexStage::kNotStarted;
  std::optional<ProjectContextErrorKind> last_error_class;
};

// The ten keys in their order: projectKey, workspaceKey, jobId, state,
// stage, stageIndex, stageCount (always 7), indexedFiles, claimCount,
// lastErrorClass.
[[nodiscard]] json::Value status_event_to_json(const ContextStatusEvent& event);

inline json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

}  // namespace qz::project_context
