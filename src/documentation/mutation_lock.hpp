#pragma once
// The documentation mutation lock: one blocking lock for the whole process
// (not one per workspace) around the root resolution, operation and index
// rebuild of every command that changes the tree. Taken after the worktree
// lifecycle lock of the repository mutation guard, released before it.
// A body that leaves by an exception while holding it poisons it for the
// rest of the process; the commands that do not take it keep answering.

#include <functional>

#include "documentation/documentation_error.hpp"

namespace qz::documentation {

// Runs `body` holding the lock. A poisoned lock answers "documentation I/O
// failed: documentation mutation lock was poisoned" without running it. An
// exception out of `body` poisons the lock and is rethrown. Blocking.
template <class T>
DocResult<T> with_documentation_mutation_lock(const std::function<DocResult<T>()>& body);

namespace mutation_lock_detail {
// Holds the process-wide mutex while alive; fails when poisoned.
class LockHold {
 public:
  static DocResult<LockHold*> acquire();
  static void release(bool poison);
};
}  // namespace mutation_lock_detail

template <class T>
DocResult<T> with_documentation_mutation_lock(const std::function<DocResult<T>()>& body) {
  using mutation_lock_detail::LockHold;
  QZ_TRY(auto held, LockHold::acquire());
  (void)held;
  // Marks the lock poisoned when the body unwinds instead of returning.
  struct Release {
    bool returned = false;
    ~Release() { LockHold::release(!returned); }
  } release;
  DocResult<T> result = body();
  release.returned = true;
  return result;
}

}  // namespace qz::documentation
