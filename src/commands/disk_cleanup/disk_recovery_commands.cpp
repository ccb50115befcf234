/*
 * Parses the debug session id before touching the registry, so an id that fails to parse returns
 * its error and cancels nothing.
 */
#include "commands/disk_cleanup/disk_recovery_commands.hpp"

#include "worktree/disk/session_arguments.hpp"

namespace qz::commands {

Result<worktree::DiskRecoveryCancelResult, std::string> cancel_session_disk_recovery(
    worktree::CleanupPreviewRegistry& registry, const std::string& debug_session_id) {
  QZ_TRY(const std::string id, worktree::parse_debug_session_id(debug_session_id));
  return registry.cancel_recovery(id);
}

}  // namespace qz::commands
