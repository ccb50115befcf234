#pragma once
// The build evidence provider: it reads the fixed, well-known places where a
// workspace declares its scripts, build and test runners, CI jobs, test
// configurations, container services, environment names and fixtures, and
// records the commands someone could run to verify it. It never runs one.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "project_context/evidence/provider_harness.hpp"

namespace qz::project_context {

inline constexpr std::size_t kWorkflowFileLimit = 12;

struct WorkflowJob {
  std::string name;
  std::vector<std::string> commands;
};

// Line readers of the formats; none is a full parser.
[[nodiscard]] std::vector<std::string> extract_make_targets(std::string_view text);
[[nodiscard]] std::vector<WorkflowJob> extract_workflow_jobs(std::string_view text);
[[nodiscard]] std::vector<std::string> extract_section_keys(std::string_view text, std::string_view section);
[[nodiscard]] std::vector<std::string> extract_env_names(std::string_view text);

[[nodiscard]] ProviderOutput collect_build_evidence(const ProviderContext& request,
                                                    const sync::CancellationToken& cancel);

class BuildEvidenceProvider final : public EvidenceProvider {
 public:
  [[nodiscard]] std::string source_id() const override { return "build"; }
  [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kGeneric; }
  [[nodiscard]] ProviderOutput collect(const ProviderContext& request, const sync::CancellationToken& cancel) override {
    return collect_build_evidence(request, cancel);
  }
};

}  // namespace qz::project_context
