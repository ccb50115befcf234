#pragma once
// The creation mask (umask) of the test process for one scope: what the
// process creates meanwhile, and a core started inside it, get it as they
// would from the user's shell.

#include <sys/stat.h>

namespace qz::testing {

class ScopedCreationMask {
 public:
  explicit ScopedCreationMask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedCreationMask() { ::umask(previous_); }
  ScopedCreationMask(const ScopedCreationMask&) = delete;
  ScopedCreationMask& operator=(const ScopedCreationMask&) = delete;

 private:
  mode_t previous_;
};

}  // namespace qz::testing
