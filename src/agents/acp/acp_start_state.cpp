/*
 * Turns a finished handshake into the session's first state. Values with fallbacks are settled in
 * locals, two events go out, and only then is the state lock taken to store the results. Turn code
 * depends on them later: prompts and cancels carry the ACP session id, and the context window
 * stands in when a turn has no usage snapshot.
 */
#include "agents/acp/acp_start_state.hpp"

#include "agents/acp/acp_events.hpp"
#include "agents/acp/acp_session_readers.hpp"

namespace qz::agents::acp {

void apply_acp_start_state(const shell::ApplicationHandle& app, AgentId agent, const std::string& session_id,
                           const AcpHandshakeOutcome& handshake, const AcpPlannedModel& planned,
                           const AcpSharedState& state) {
  namespace fe = agents::frontend_event;
  const json::Value& initialized = handshake.initialize_result;
  std::optional<std::string> model = current_model_from_config_options(handshake.session_result);
  if (!model) model = initialize_current_model(initialized);
  if (!model) model = planned.model;
  // Looked up for the model just settled, so it must stay below the fallback chain.
  std::optional<std::string> effort = model_entry_reasoning_effort(initialized, model);
  if (!effort) effort = planned.reasoning_effort;
  json::Value models = agent == AgentId::kGrok ? read_agent_models(initialized) : json::Value(json::Array{});
  AcpSessionModes modes = read_session_modes(handshake.session_result);
  const json::Value* capabilities = initialized.find("agentCapabilities");

  // Emitted while model and effort are still whole: the assignments below move them away.
  emit_event_for(app, agent, fe::SessionInit{session_id, model, effort});
  emit_event_for(app, agent, fe::CliSessionId{session_id, handshake.acp_session_id});

  auto s = state->lock();
  s->agent_capabilities = capabilities != nullptr ? *capabilities : json::Value();
  s->known_context_window = read_context_window(initialized);
  s->acp_session_id = handshake.acp_session_id;
  // Has to read the modes before the next line moves them out.
  s->current_mode_id = read_current_mode_id(modes.modes);
  s->modes = std::move(modes.modes);
  s->modes_from_config_option = modes.from_config_option;
  s->current_model = std::move(model);
  s->reasoning_effort = std::move(effort);
  s->models = std::move(models);
  s->project_context_mcp = handshake.internal_mcp_server;
}

}  // namespace qz::agents::acp
