#pragma once
// posix_spawn attributes for a child that starts clean: a session (and
// process group) of its own, no signal blocked and every signal at its
// default, whatever the spawning thread had set.

#include <signal.h>
#include <spawn.h>

namespace qz::process {

inline void start_in_own_session_with_default_signals(posix_spawnattr_t& attributes) {
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t every;
  sigfillset(&every);
  posix_spawnattr_setsigdefault(&attributes, &every);
}

}  // namespace qz::process
