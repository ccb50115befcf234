#pragma once
// TeamSessionCore: what a Team flow that starts, reopens or restores a
// session takes of the session core: its door (sessions/session_core.hpp)
// and the project-context engine, told when a Team worktree becomes or stops
// being one of the project's workspaces. Both live as long as the process;
// the pair is copied into each flow, never held by reference across a
// suspension.

#include <memory>

namespace qz::project_context {
class PromptContextEngine;
}
namespace qz::sessions {
class SessionCore;
}

namespace qz::team {

struct TeamSessionCore {
  sessions::SessionCore& sessions;
  // Null without a context engine: no refresh is asked then.
  std::shared_ptr<project_context::PromptContextEngine> context_engine;
};

}  // namespace qz::team
