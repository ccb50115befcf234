#include "platform/shell/state_registry.hpp"

#include <cstdio>
#include <cstdlib>

namespace qz::shell {

void ManagedStateRegistry::insert(std::type_index type, std::shared_ptr<void> object, const char* type_name) {
  std::lock_guard lock(mutex_);
  if (!objects_.emplace(type, std::move(object)).second) {
    // Registering a type twice means two owners believe they hold the only
    // instance: continuing would split the application's state.
    std::fprintf(stderr, "state for type %s is already managed\n", type_name);
    std::abort();
  }
}

void* ManagedStateRegistry::find(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(type);
  return it == objects_.end() ? nullptr : it->second.get();
}

}  // namespace qz::shell
