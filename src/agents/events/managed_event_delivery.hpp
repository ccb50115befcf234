#pragma once
// What the orchestration does with an event of a session it manages, before
// anyone else sees it. Each is first attested for the session's turn
// (OrchestrationSessionRegistry::attest_managed_turn_event); the event that
// ends the turn, once its terminal is durably published, is held back and
// delivered by the deferred terminal delivery only after the orchestration
// has terminalized the step (deferred_native_terminal.hpp). Every other
// event, and one whose attestation failed (logged at error,
// "[orchestration {id}] native terminal attestation failed: {error}"), goes
// to the session's native channel when a live one is registered.
//
// True when the event was taken here (held for the terminalization, or
// queued on the channel); false when nothing took it, and the caller then
// shows it to the interface like any session's event, so a user watching an
// orchestration step still sees its agent's output.
//
// Called by the agents' event emitters for a session the registry manages;
// blocking at a turn's end (the store), otherwise only short locks.

#include <string_view>

#include "core/json/value.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents {

struct AppState;

[[nodiscard]] bool deliver_managed_session_event(const shell::ApplicationHandle& app, AppState& state,
                                                 std::string_view session_id, std::string_view event_name,
                                                 json::Value event);

}  // namespace qz::agents
