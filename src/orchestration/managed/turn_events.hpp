#pragma once
// The provider's side of a managed turn: one session event (as the agent's
// stream reader emits it) applied to the turn state, with the native
// attestation rules of the agent-event path: output within its limit, usage
// and cost as reported, the first failure kept, and at the turn's end (a
// turn_complete or process_exited event) the terminal recorded once.
// The caller holds the turn state's lock.

#include "core/json/value.hpp"
#include "orchestration/managed/turn_state.hpp"

namespace qz::orchestration::managed {

// Nothing changes once the terminal is recorded.
void apply_turn_event(TurnState& turn, const json::Value& event, bool teardown_requested);

// Whether the event is the one that ends a provider turn.
[[nodiscard]] bool is_turn_end_event(const json::Value& event);

}  // namespace qz::orchestration::managed
