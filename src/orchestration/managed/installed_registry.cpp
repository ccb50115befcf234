/*
 * Casts the shared slot to the managed registry; an empty slot and one holding another type both
 * give the unavailable error.
 */
#include "orchestration/managed/installed_registry.hpp"

namespace qz::orchestration::managed {

Result<std::shared_ptr<ManagedSessionRegistry>, std::string> installed_managed_registry(
    const agents::OrchestrationSessionSlot& sessions) {
  auto registry = std::dynamic_pointer_cast<ManagedSessionRegistry>(sessions);
  if (!registry) return fail(std::string(kRegistryUnavailable));
  return registry;
}

}  // namespace qz::orchestration::managed
