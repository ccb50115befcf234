#pragma once
// The application's pieces a command gate execution uses: the gate
// registry, the main database, the runs' effect fences, the worktree
// lifecycle lock and the durable absence proof.

#include <memory>

#include "orchestration/gates/command_gate_execution.hpp"

namespace qz::storage {
class Database;
}
namespace qz::sync {
class AsyncMutex;
}

namespace qz::orchestration {

class RunLifecycleRegistry;

// `lifecycle_gate` is the process's worktree lifecycle gate, the one the
// session core holds. Always a value now that the database is a reference;
// the Result stays for the callers that treat the services as optional.
Result<CommandGateServices, std::string> application_command_gate_services(
    storage::Database& database, std::shared_ptr<sync::AsyncMutex> lifecycle_gate, RunLifecycleRegistry& lifecycle,
    CommandGateRegistry& registry);

}  // namespace qz::orchestration
