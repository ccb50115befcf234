#pragma once
// The application's pieces a command gate execution uses: the gate
// registry, the main database, the runs' effect fences, the worktree
// lifecycle lock and the durable absence proof.

#include "orchestration/gates/command_gate_execution.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::orchestration {

class RunLifecycleRegistry;

// Always a value now that AppState cannot lack its database; the Result
// stays for the callers that treat the services as optional.
Result<CommandGateServices, std::string> application_command_gate_services(agents::AppState& state,
                                                                           RunLifecycleRegistry& lifecycle,
                                                                           CommandGateRegistry& registry);

}  // namespace qz::orchestration
