#include "project_context/evidence/agent_provider.hpp"

namespace qz::project_context {

std::optional<std::string> AgentEvidenceProvider::unavailable_reason() const {
  if (learning_) return std::nullopt;
  return "agent learning is disabled";
}

ProviderOutput AgentEvidenceProvider::collect(const ProviderContext&, const sync::CancellationToken&) {
  ProviderOutput output;
  output.source_id = source_id();
  output.capability = capability();
  output.completion = SourceCompletion::kUnsupported;
  if (learning_) output.diagnostics.push_back({"info", std::string(kAgentEvidenceNote)});
  return output;
}

}  // namespace qz::project_context
