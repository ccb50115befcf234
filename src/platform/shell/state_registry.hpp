#pragma once
// ManagedStateRegistry: the shared state objects of the application, one per
// type. Objects are registered during start-up and never removed; lookups are
// safe from any thread and return references that live as long as the registry.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qz::shell {

class ManagedStateRegistry {
 public:
  // Registers the object for type T. A second registration of the same type is
  // a programming error and ends the process.
  template <class T>
  void manage(std::shared_ptr<T> object) {
    insert(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(object)), typeid(T).name());
  }

  // The registered object of type T, or null when none is registered.
  template <class T>
  [[nodiscard]] T* try_get() const {
    return static_cast<T*>(find(std::type_index(typeid(T))));
  }

 private:
  void insert(std::type_index type, std::shared_ptr<void> object, const char* type_name);
  [[nodiscard]] void* find(std::type_index type) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace qz::shell
