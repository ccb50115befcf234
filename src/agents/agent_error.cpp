/*
 * Turns an AgentError into the single text that callers pass on: the alternative held picks the
 * prefix, and the strings stored in it fill in the rest.
 */
#include "agents/agent_error.hpp"

#include "core/overload.hpp"

namespace qz::agents {

std::string AgentError::display() const {
  using namespace agent_error;
  // Every alternative of Variant needs a lambda here; one added without its text does not compile.
  return std::visit(
      Overload{
          [](const BinaryNotFound& e) { return "Agent binary not found: " + e.detail; },
          [](const SpawnFailed& e) { return "Spawn failed: " + e.detail; },
          [](const SendFailed& e) { return "Send failed: " + e.detail; },
          [](const OrchestrationEffectDeadlineExceeded&) {
            // Wrapped in std::string because std::visit needs the same return type from each
            // lambda.
            return std::string("Orchestration effect deadline elapsed before provider enqueue");
          },
          [](const CapabilityNotSupported& e) { return "Capability not supported by " + e.agent + ": " + e.operation; },
          [](const SessionNotFound& e) { return "Session not found: " + e.id; },
          [](const AuthRequired& e) { return "Auth required: " + e.detail; },
          [](const ProtocolError& e) { return "Protocol error: " + e.detail; },
      },
      value_);
}

}  // namespace qz::agents
