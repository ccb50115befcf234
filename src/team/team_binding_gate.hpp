#pragma once
// The Team runs' gate for worker sessions, as AppState carries it to the
// agents: the binding and write checks of team_write_checks.hpp. The run's
// turn state (stale-base stop, turn messages) is not held here yet, so those
// two steps keep the gate's defaults.

#include <memory>

#include "agents/approval/team_worker_gate.hpp"

namespace qz::team {

[[nodiscard]] std::shared_ptr<agents::TeamWorkerGate> make_team_binding_gate();

}  // namespace qz::team
