// Session disk-space admission and clean-up: the disk pre-check, the
// clean-up preview and execution, the recovery cancel and the latest build
// artifact look-up. The arms take what the clean-up reads of the session
// core by type: its tables (cleanup_sessions()), the start-up recovery
// signal, the workspace write gate and the prompt context engine.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agents/startup_recovery.hpp"
#include "commands/disk_cleanup/cleanup_sessions_param.hpp"
#include "commands/disk_cleanup/disk_recovery_commands.hpp"
#include "commands/disk_cleanup/disk_space_check_command.hpp"
#include "disk_cleanup/cleanup_execution_command.hpp"
#include "disk_cleanup/cleanup_preview_command.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "project_context/engine/prompt_context_engine.hpp"
#include "terminal/build_artifact.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/disk/cleanup_preview_registry.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::subsystems {

// Builds the command table; nothing is looked up or run until a command is called. The descriptors
// after each handler are matched to its parameters by position, so handler and list must change
// together. Many neighbouring parameters are plain strings, and exchanging two of their
// descriptors would compile while sending, for example, the project path as the isolation.
ipc::Subsystem disk_cleanup_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using std::reference_wrapper;

  // One descriptor stands for the whole set of session tables, so a handler using it takes a
  // single CleanupSessionSources parameter instead of six separate ones.
  const auto sessions = commands::cleanup_sessions();
  // This and the next two descriptors are shared by the preview and the execution below. Inside
  // those lambdas the same names mean the extracted objects, not the descriptors, since the
  // lambdas capture nothing.
  const auto recovery = state<agents::StartupRecovery>("startupRecovery");
  const auto write_gate = state<worktree::WorkspaceWriteGate>("workspaceWriteGate");
  const auto terminals = state<terminal::TerminalPool>("terminals");
  ipc::Subsystem subsystem{.name = "disk_cleanup"};
  subsystem.commands = {
      command("check_session_disk_space", &commands::check_session_disk_space, sessions,
              arg<std::string>("debugSessionId"), arg<std::string>("projectPath"), arg<std::string>("isolation"),
              optional_arg<std::string>("reattachWorktreePath"), optional_arg<std::string>("reattachBranch"),
              optional_arg<std::uint64_t>("requiredBytes")),
      command(
          "preview_session_disk_cleanup",
          [](worktree::CleanupSessionSources sessions, reference_wrapper<agents::StartupRecovery> recovery,
             reference_wrapper<worktree::WorkspaceWriteGate> write_gate,
             reference_wrapper<terminal::TerminalPool> terminals, std::string debug_session_id,
             std::string project_path, std::string isolation, std::optional<std::string> reattach_worktree_path,
             std::optional<std::string> reattach_branch, std::optional<std::string> support_session_id,
             std::vector<std::string> open_session_ids, std::optional<std::uint64_t> required_bytes) {
            // The flat IPC arguments are regrouped here. The inner `arguments` aggregate is filled
            // by position: debug session id, project path, isolation, reattach path, reattach
            // branch, required bytes. The outer members are named, so only the inner list depends
            // on order. Optional values are passed on as they came, so an omitted reattach path
            // remains distinct from an empty one.
            disk_cleanup::CleanupPreviewRequest request{
                .arguments = {std::move(debug_session_id), std::move(project_path), std::move(isolation),
                              std::move(reattach_worktree_path), std::move(reattach_branch), required_bytes},
                .support_session_id = std::move(support_session_id),
                .open_session_ids = std::move(open_session_ids)};
            // The preview, the execution and the recovery cancel all use the one shared registry.
            // Giving any of them a different instance would cut it off from what the others
            // recorded there.
            return disk_cleanup::preview_session_disk_cleanup(
                sessions, recovery.get(), write_gate.get(), terminals.get(), worktree::CleanupPreviewRegistry::shared(),
                std::move(request));
          },
          sessions, recovery, write_gate, terminals, arg<std::string>("debugSessionId"),
          arg<std::string>("projectPath"), arg<std::string>("isolation"),
          optional_arg<std::string>("reattachWorktreePath"), optional_arg<std::string>("reattachBranch"),
          optional_arg<std::string>("supportSessionId"), arg<std::vector<std::string>>("openSessionIds"),
          optional_arg<std::uint64_t>("requiredBytes")),
      command(
          "execute_session_disk_cleanup",
          [](worktree::CleanupSessionSources sessions, reference_wrapper<agents::StartupRecovery> recovery,
             reference_wrapper<worktree::WorkspaceWriteGate> write_gate,
             reference_wrapper<project_context::PromptContextEngine> context_engine,
             reference_wrapper<terminal::TerminalPool> terminals, std::string debug_session_id,
             std::string project_path, std::string isolation, std::optional<std::string> reattach_worktree_path,
             std::optional<std::string> reattach_branch, std::optional<std::string> support_session_id,
             std::vector<std::string> open_session_ids, std::string preview_token,
             std::vector<std::string> candidate_ids, std::optional<std::uint64_t> required_bytes) {
            // Execution repeats the preview's session arguments and adds the preview token and the
            // chosen candidate ids. Both additions are required arguments, unlike the support
            // session id and the required bytes, which may be left out.
            disk_cleanup::CleanupExecutionRequest request{
                .arguments = {std::move(debug_session_id), std::move(project_path), std::move(isolation),
                              std::move(reattach_worktree_path), std::move(reattach_branch), required_bytes},
                .support_session_id = std::move(support_session_id),
                .open_session_ids = std::move(open_session_ids),
                .preview_token = std::move(preview_token),
                .candidate_ids = std::move(candidate_ids)};
            // The context engine sits between the write gate and the terminals, here as well as in
            // the lambda's parameters and the descriptor list; the preview has no such parameter.
            // All three places must keep the same order.
            return disk_cleanup::execute_session_disk_cleanup(
                sessions, recovery.get(), write_gate.get(), context_engine.get(), terminals.get(),
                worktree::CleanupPreviewRegistry::shared(), std::move(request));
          },
          sessions, recovery, write_gate, state<project_context::PromptContextEngine>("promptContextEngine"), terminals,
          arg<std::string>("debugSessionId"), arg<std::string>("projectPath"), arg<std::string>("isolation"),
          optional_arg<std::string>("reattachWorktreePath"), optional_arg<std::string>("reattachBranch"),
          optional_arg<std::string>("supportSessionId"), arg<std::vector<std::string>>("openSessionIds"),
          arg<std::string>("previewToken"), arg<std::vector<std::string>>("candidateIds"),
          optional_arg<std::uint64_t>("requiredBytes")),
      command(
          "cancel_session_disk_recovery",
          [](const std::string& debug_session_id) {
            // Cancelling needs only the registry and the session id, so it takes no session tables
            // and does not depend on the recovery signal or the write gate being available.
            return commands::cancel_session_disk_recovery(worktree::CleanupPreviewRegistry::shared(),
                                                          debug_session_id);
          },
          arg<std::string>("debugSessionId")),
      // cargo may run for up to 10 s: never on the calling thread.
      blocking_command(
          "find_latest_build_artifact",
          [](const std::string& project_path) { return terminal::find_latest_build_artifact(project_path); },
          arg<std::string>("projectPath")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
