/*
 * Bundles the registry, the database and the lifecycle callables into one CommandGateServices
 * value. The database pointer and the captured lifecycle reference own nothing, so both objects
 * must outlive the returned services.
 */
#include "orchestration/gates/command_gate_services.hpp"

#include <utility>

#include "orchestration/gates/gate_absence_proof.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::orchestration {

Result<CommandGateServices, std::string> application_command_gate_services(
    storage::Database& database, std::shared_ptr<sync::AsyncMutex> lifecycle_gate, RunLifecycleRegistry& lifecycle,
    CommandGateRegistry& registry) {
  CommandGateServices services;
  // Takes shared ownership, so the registry must already be held by a shared_ptr; otherwise
  // shared_from_this throws std::bad_weak_ptr.
  services.registry = registry.shared_from_this();
  services.database = &database;
  services.effect_fence = [&lifecycle](std::string_view run_id) { return lifecycle.effect_fence(run_id); };
  services.acquire_lease = [gate = std::move(lifecycle_gate)] {
    return worktree::acquire_worktree_lifecycle_lock(gate);
  };
  services.prove_absence = [](std::string execution_id) { return prove_command_gate_absence(std::move(execution_id)); };
  services.helper_executable = registry.helper_executable();
  return services;
}

}  // namespace qz::orchestration
