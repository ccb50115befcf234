#pragma once
// The IPC parameter of the disk clean-up arms that gathers what the clean-up
// reads of the sessions (worktree::CleanupSessionSources) from the objects
// the session core hands out by type: the main database through the
// workspace write gate, the live sessions and agents, the process recovery
// authorities and the lifecycle transitions. A missing one is the call's
// rejection, as for any state<T> parameter.

#include <expected>
#include <string>

#include "ipc/parameters.hpp"
#include "worktree/disk/session_ownership.hpp"

namespace qz::commands {

struct CleanupSessionsParam {
  using value_type = worktree::CleanupSessionSources;
  std::expected<value_type, std::string> extract(const ipc::ArgumentRequest& request) const;
};

inline constexpr CleanupSessionsParam cleanup_sessions() { return {}; }

}  // namespace qz::commands
