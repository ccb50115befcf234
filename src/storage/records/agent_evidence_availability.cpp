/*
 * Turns the agent learning switch into success or a fixed reason text for callers.
 */
#include "storage/records/agent_evidence_availability.hpp"

namespace qz::storage {

Result<void, std::string> check_agent_provider_available(bool agent_learning_enabled) {
  if (!agent_learning_enabled) return fail(std::string("agent learning is disabled"));
  return {};
}

}  // namespace qz::storage
