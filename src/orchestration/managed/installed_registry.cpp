#include "orchestration/managed/installed_registry.hpp"

#include "agents/app_state.hpp"

namespace qz::orchestration::managed {

Result<std::shared_ptr<ManagedSessionRegistry>, std::string> installed_managed_registry(agents::AppState& state) {
  auto registry = std::dynamic_pointer_cast<ManagedSessionRegistry>(state.orchestration_sessions);
  if (!registry) return fail(std::string(kRegistryUnavailable));
  return registry;
}

Result<std::shared_ptr<storage::Database>, std::string> orchestration_store_of(agents::AppState& state) {
  return state.database;
}

}  // namespace qz::orchestration::managed
