#pragma once
// Where an approved command may run: only in a worktree the application
// created for a session that has closed, made from the checkout the gate
// belongs to (the run's project for a gate standing alone, the writer's
// frozen worktree for a gate before a writer's merge). Paths are compared as
// canonical bytes: no case or separator folding, so a cwd that differs only
// in letter case names another directory and is refused.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Connection;
}

namespace qz::orchestration {

struct OrchestrationStepAttempt;

// The trimmed cwd's canonical text ("cannot canonicalize approval cwd: "
// + the reason; a path with no UTF-8 canonical form included). Reads the
// file system: call it before taking the database lock.
Result<std::string> canonicalize_approval_cwd(std::string_view cwd);

enum class CommandWorkspaceMode { kStandalone, kFrontier };

Result<void> validate_command_workspace(storage::Connection& connection, std::string_view project_path,
                                        const OrchestrationStepAttempt& writer_attempt, CommandWorkspaceMode mode,
                                        std::string_view canonical_cwd);

}  // namespace qz::orchestration
