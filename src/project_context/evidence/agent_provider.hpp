#pragma once
// The agent evidence provider. Agent observations reach the context store
// through the report tool, never through indexing, so a run reads nothing
// and answers an empty "unsupported" batch; with agent learning on, it says
// so in one "info" diagnostic (which leaves the source's status message
// empty). With learning off it is not started: its reason is
// "agent learning is disabled", the failure of
// `check_agent_provider_available`.

#include <optional>
#include <string>

#include "core/result.hpp"
#include "project_context/evidence/provider_harness.hpp"

namespace qz::project_context {

inline constexpr std::string_view kAgentEvidenceNote =
    "agent observations arrive through the report tool, not through indexing";

// Succeeds while agent learning is on.
Result<void, std::string> check_agent_provider_available(bool agent_learning_enabled);

class AgentEvidenceProvider final : public EvidenceProvider {
 public:
  explicit AgentEvidenceProvider(bool learning) : learning_(learning) {}
  [[nodiscard]] std::string source_id() const override { return "agent"; }
  [[nodiscard]] SourceCapability capability() const override { return SourceCapability::kCurated; }
  [[nodiscard]] std::optional<std::string> unavailable_reason() const override;
  [[nodiscard]] ProviderOutput collect(const ProviderContext& request, const sync::CancellationToken& cancel) override;

 private:
  bool learning_;
};

}  // namespace qz::project_context
