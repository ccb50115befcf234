#pragma once
// AgentError: the send error of the agent-neutral session interface. Session
// commands pass its display text on as their whole message.

#include <string>
#include <variant>

#include "agents/agent_id.hpp"

namespace qz::agents {

namespace agent_error {
struct BinaryNotFound { std::string detail; };
struct SpawnFailed { std::string detail; };
struct SendFailed { std::string detail; };
struct OrchestrationEffectDeadlineExceeded {};
struct CapabilityNotSupported {
  std::string agent;
  std::string operation;
};
struct SessionNotFound { std::string id; };
struct AuthRequired { std::string detail; };
struct ProtocolError { std::string detail; };
}  // namespace agent_error

class AgentError {
 public:
  using Variant = std::variant<agent_error::BinaryNotFound, agent_error::SpawnFailed, agent_error::SendFailed,
                               agent_error::OrchestrationEffectDeadlineExceeded, agent_error::CapabilityNotSupported,
                               agent_error::SessionNotFound, agent_error::AuthRequired, agent_error::ProtocolError>;

  AgentError(Variant value) : value_(std::move(value)) {}  // NOLINT: every variant is an AgentError

  static AgentError send_failed(std::string detail) { return {agent_error::SendFailed{std::move(detail)}}; }
  static AgentError deadline_exceeded() { return {agent_error::OrchestrationEffectDeadlineExceeded{}}; }
  static AgentError binary_not_found(std::string detail) { return {agent_error::BinaryNotFound{std::move(detail)}}; }
  static AgentError spawn_failed(std::string detail) { return {agent_error::SpawnFailed{std::move(detail)}}; }
  // "Capability not supported by <ClaudeCode|Codex|OpenCode|Grok>: <operation>".
  static AgentError unsupported(AgentId agent, std::string operation) {
    return {agent_error::CapabilityNotSupported{std::string(debug_name(agent)), std::move(operation)}};
  }

  [[nodiscard]] const Variant& value() const { return value_; }
  template <class V>
  [[nodiscard]] bool is() const { return std::holds_alternative<V>(value_); }

  // "Send failed: <detail>", "Orchestration effect deadline elapsed before provider enqueue", ...
  [[nodiscard]] std::string display() const;

 private:
  Variant value_;
};

}  // namespace qz::agents
