/*
 * Routes one event of a managed session: the registry attests it first, and the result decides
 * between a deferred hand-off to an executor and the session's own channel. Failure to attest is
 * logged and does not stop delivery.
 */
#include "agents/events/managed_event_delivery.hpp"

#include "agents/app_state.hpp"
#include "agents/events/deferred_native_terminal.hpp"
#include "core/log/log.hpp"

namespace qz::agents {
namespace {

constexpr std::string_view kManagedEventLogTarget = "quillarbor_lib::agents";

}  // namespace

bool deliver_managed_session_event(const shell::ApplicationHandle& app, AppState& state, std::string_view session_id,
                                   std::string_view event_name, json::Value event) {
  // Kept alive across the call whatever replaces it meanwhile.
  const std::shared_ptr<OrchestrationSessionRegistry> registry = state.orchestration_sessions;
  if (registry) {
    // Reads the event before either move below. A success holding nothing is the ordinary case and
    // falls through to the channel.
    auto attested = registry->attest_managed_turn_event(session_id, event);
    if (!attested.has_value()) {
      QZ_LOG_ERROR(kManagedEventLogTarget, "[orchestration {}] native terminal attestation failed: {}", session_id,
                   attested.error());
    } else if (attested->has_value()) {
      // Without an executor the event has not been moved yet, so the channel call below still gets
      // it whole.
      if (auto executor = registry->deferred_delivery_executor()) {
        spawn_deferred_native_terminal(
            *executor, HeldNativeTerminal{app, std::move(**attested), std::string(session_id), std::string(event_name),
                                          std::move(event)});
        return true;
      }
    }
  }
  return state.session_event_channels.route_to_session_channel(session_id, std::move(event));
}

}  // namespace qz::agents
