#include "platform/shell/state_registry.hpp"

#include "core/panic/panic.hpp"

namespace qz::shell {

void ManagedStateRegistry::insert(std::type_index type, std::shared_ptr<void> object, const char* type_name) {
  std::lock_guard lock(mutex_);
  if (!objects_.emplace(type, std::move(object)).second) {
    // Registering a type twice means two owners believe they hold the only
    // instance: continuing would split the application's state.
    QZ_PANIC("state for type {} is already managed", type_name);
  }
}

void* ManagedStateRegistry::find(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(type);
  return it == objects_.end() ? nullptr : it->second.get();
}

}  // namespace qz::shell
