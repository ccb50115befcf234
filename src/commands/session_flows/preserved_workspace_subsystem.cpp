// The guarded actions on a closed or integrated session's preserved branch
// and checkout: discard, finalize after integration, and the clean-up
// reconciliation after a supervised merge integration.

#include "agents/app_state.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "language_services/language_service_manager.hpp"
#include "session_flows/close/cleanup_reconciliation.hpp"
#include "session_flows/preserved_workspace/preserved_workspace_actions.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::subsystems {
namespace preserved_workspace_detail {

// Gathers the command's loose arguments into one CleanupReceiptIdentity. The parameters must keep
// the order of the descriptors in the reconcile_session_cleanup binding below. The last seven are
// all strings, so two swapped ones would compile and put, say, the source tip where the base tree
// is expected.
boost::asio::awaitable<Result<sessions::SessionCloseReport, std::string>> reconcile_command(
    shell::ApplicationHandle app, agents::AppState& state, terminal::TerminalPool& terminals,
    language_services::LanguageServiceManager& languages,
    merge_integration::MergeIntegrationMutationCapability capability, std::string session_id,
    std::string project_path, std::string worktree_path, std::string branch, std::string base_tree_sha,
    std::string source_tip, std::string base_branch) {
  // Designated initializers tie each string to its field by name, which guards this step against
  // the mix-up that the positional parameter list allows.
  session_flows::CleanupReceiptIdentity identity{.capability = std::move(capability),
                                                 .session_id = std::move(session_id),
                                                 .project_path = std::move(project_path),
                                                 .worktree_path = std::move(worktree_path),
                                                 .branch = std::move(branch),
                                                 .base_tree_sha = std::move(base_tree_sha),
                                                 .source_tip = std::move(source_tip),
                                                 .base_branch = std::move(base_branch)};
  // The application handle and the identity are moved into the awaited call. State, terminals and
  // languages go on as references and must stay alive until the reconciliation has finished.
  co_return co_await session_flows::reconcile_session_cleanup(std::move(app), state, terminals, languages,
                                                              std::move(identity));
}

}  // namespace preserved_workspace_detail

// Registers the commands only; this subsystem adds no exit step. The descriptors in each binding
// follow the order of the handler's parameters.
ipc::Subsystem preserved_workspace_subsystem() {
  using ipc::arg;
  const auto app_state = ipc::state<agents::AppState>("state");
  const auto session_id = arg<std::string>("sessionId");
  // Used by all four commands, so the caller always states which branch it believes the session
  // has.
  const auto expected_branch = arg<std::string>("expectedBranch");
  // Shared by the two discards and the finalize command. The reconciliation takes its source
  // commit under a different key, expectedSourceTip.
  const auto expected_source = arg<std::string>("expectedSourceSha");
  ipc::Subsystem subsystem{.name = "preserved_workspace"};
  // The string arguments differ in order between commands: discarding a branch takes the target
  // commit straight after the source commit, while finalizing puts the target branch name between
  // them. Copying one binding to make another needs care, since the types alone won't show a
  // misplaced string.
  subsystem.commands = {
      ipc::command("discard_preserved_session_branch", &session_flows::discard_preserved_session_branch, app_state,
                   session_id, expected_branch, expected_source, arg<std::string>("expectedTargetSha")),
      ipc::command("discard_preserved_session_uncommitted", &session_flows::discard_preserved_session_uncommitted,
                   app_state, session_id, expected_branch, expected_source),
      ipc::command("finalize_session_worktree_integration", &session_flows::finalize_session_worktree_integration,
                   app_state, session_id, expected_branch, expected_source, arg<std::string>("targetBranch"),
                   arg<std::string>("expectedTargetSha")),
      ipc::command("reconcile_session_cleanup", &preserved_workspace_detail::reconcile_command, ipc::app_handle(),
                   app_state, ipc::state<terminal::TerminalPool>("terminalPool"),
                   ipc::state<language_services::LanguageServiceManager>("languageServices"),
                   arg<merge_integration::MergeIntegrationMutationCapability>("integrationCapability"), session_id,
                   arg<std::string>("expectedProjectPath"), arg<std::string>("expectedWorktreePath"), expected_branch,
                   arg<std::string>("expectedBaseTreeSha"), arg<std::string>("expectedSourceTip"),
                   arg<std::string>("expectedBaseBranch")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
