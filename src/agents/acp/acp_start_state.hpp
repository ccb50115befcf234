#pragma once
// The session state after the ACP session opened: the model (the "model"
// configuration option, else the initialize answer's current model, else the
// planned one), the reasoning effort, the models (Grok only), the modes (from
// `modes` or built from the "mode" configuration option) and the context
// window. Emits "session_init" then "cli_session_id", then writes the state
// in one critical section. Never fails.

#include <optional>
#include <string>

#include "agents/acp/acp_handshake.hpp"
#include "agents/acp/acp_session_state.hpp"
#include "agents/agent_id.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::acp {

struct AcpPlannedModel {
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
};

void apply_acp_start_state(const shell::ApplicationHandle& app, AgentId agent, const std::string& session_id,
                           const AcpHandshakeOutcome& handshake, const AcpPlannedModel& planned,
                           const AcpSharedState& state);

}  // namespace qz::agents::acp
