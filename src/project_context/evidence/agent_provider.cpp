/*
 * Answers a run with an empty, unsupported batch without looking at the request or the
 * cancellation token; the learning flag fixed at construction decides both its availability and
 * whether the note is attached.
 */
#include "project_context/evidence/agent_provider.hpp"

namespace qz::project_context {

Result<void, std::string> check_agent_provider_available(bool agent_learning_enabled) {
  if (!agent_learning_enabled) return fail(std::string("agent learning is disabled"));
  return {};
}

// Turns the check's result round: success becomes no reason, and a failure hands over its text.
std::optional<std::string> AgentEvidenceProvider::unavailable_reason() const {
  auto available = check_agent_provider_available(learning_);
  if (available) return std::nullopt;
  return std::move(available.error());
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
