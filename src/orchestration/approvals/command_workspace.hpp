#pragma once
// Where an approved command may run: only in a worktree the application
// created for a session that has closed, made from the checkout the gate
// belongs to (the run's project for a gate standing alone, the writer's
// frozen worktree for a gate before a writer's merge). Paths are compared as
// canonical bytes: no case or separator folding, so a cwd that differs only
// in letter case names another directory and is refused.
//
// Resolving a path reads the file system, which may hang (a stale network
// mount), so the check itself never does: the texts it will compare are read
// first under a short lock, resolved with no lock held, and the check inside
// the caller's transaction only looks them up.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

// Every stored path text a check of this attempt's command workspace may
// compare (the run's project, the attempt's frozen worktree, each worktree
// session's checkout and worktree), sorted and without repeats, so two reads
// are equal exactly when nothing the check looks at moved in between. Reads
// only; a missing run or attempt contributes nothing.
Result<std::vector<std::string>> read_command_workspace_path_texts(storage::Connection& connection,
                                                                   std::string_view run_id, std::string_view step_id,
                                                                   std::int64_t attempt);

// The canonical form of each text, or why it has none.
class CommandWorkspacePaths {
 public:
  // Reads the file system: call it with no lock held.
  [[nodiscard]] static CommandWorkspacePaths resolve(std::vector<std::string> texts);

  [[nodiscard]] const std::vector<std::string>& texts() const { return texts_; }
  // A text that was not resolved answers an error naming the concurrent change.
  [[nodiscard]] Result<std::string, std::string> canonical(std::string_view text) const;

 private:
  std::vector<std::string> texts_;
  std::map<std::string, Result<std::string, std::string>, std::less<>> canonical_;
};

// Refused when a compared path is not among the resolved ones.
inline constexpr std::string_view kCommandWorkspaceMoved = "command workspace changed while its paths were resolved";

Result<void> validate_command_workspace(storage::Connection& connection, std::string_view project_path,
                                        const OrchestrationStepAttempt& writer_attempt, CommandWorkspaceMode mode,
                                        std::string_view canonical_cwd, const CommandWorkspacePaths& paths);

}  // namespace qz::orchestration
