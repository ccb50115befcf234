// Handover records: the merge-handover ledger, the interactive handover runs,
// the handover lineage and the guide modules. The synchronous commands run
// their bodies (main database, file system) on the blocking pool.

#include <optional>
#include <string>

#include "agents/app_state.hpp"
#include "commands/handover/guide_modules.hpp"
#include "commands/handover/handover_run_commands.hpp"
#include "commands/handover/merge_handover_commands.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {

ipc::Subsystem handover_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::optional_arg;
  using ipc::state;
  using Text = std::string;
  using OptionalText = std::optional<std::string>;

  const auto app_state = state<agents::AppState>("state");
  const auto run_id = arg<Text>("runId");
  ipc::Subsystem subsystem{.name = "handover"};
  subsystem.commands = {
      blocking_command(
          "reserve_merge_handover_run",
          [](agents::AppState& app, const Text& run, const Text& source_session, const Text& target_session,
             const Text& project_path, const Text& source_worktree_path, const Text& source_branch,
             const Text& base_branch, const Text& source_agent, const OptionalText& source_model,
             const OptionalText& source_effort, const Text& expected_base_head, const Text& artifact_commit,
             const Text& artifact_path, const OptionalText& next_goal) {
            return commands::reserve_merge_handover_run(
                app, storage::NewMergeHandoverRun{.run_id = run,
                                                  .source_session_id = source_session,
                                                  .target_session_id = target_session,
                                                  .project_path = project_path,
                                                  .project_path_key = {},
                                                  .source_worktree_path = source_worktree_path,
                                                  .source_worktree_key = {},
                                                  .source_branch = source_branch,
                                                  .base_branch = base_branch,
                                                  .source_agent_id = source_agent,
                                                  .source_model = source_model,
                                                  .source_effort = source_effort,
                                                  .expected_base_head = expected_base_head,
                                                  .artifact_commit_sha = artifact_commit,
                                                  .artifact_relative_path = artifact_path,
                                                  .next_goal = next_goal});
          },
          app_state, run_id, arg<Text>("sourceSessionId"), arg<Text>("targetSessionId"), arg<Text>("projectPath"),
          arg<Text>("sourceWorktreePath"), arg<Text>("sourceBranch"), arg<Text>("baseBranch"),
          arg<Text>("sourceAgentId"), optional_arg<Text>("sourceModel"), optional_arg<Text>("sourceEffort"),
          arg<Text>("expectedBaseHead"), arg<Text>("artifactCommitSha"), arg<Text>("artifactRelativePath"),
          optional_arg<Text>("nextGoal")),
      blocking_command("save_merge_handover_seed_restore", &commands::save_merge_handover_seed_restore, app_state,
                       run_id, optional_arg<Text>("seedRestoreSnapshot")),
      blocking_command("advance_merge_handover_run", &commands::advance_merge_handover_run, app_state, run_id,
                       arg<Text>("expectedStage"), arg<Text>("nextStage"), optional_arg<Text>("mergeSha")),
      blocking_command("fail_merge_handover_run", &commands::fail_merge_handover_run, app_state, run_id,
                       arg<Text>("expectedStage"), arg<Text>("error")),
      blocking_command("load_active_merge_handover_runs", &commands::load_active_merge_handover_runs, app_state),
      blocking_command("load_merge_handover_run", &commands::load_merge_handover_run, app_state, run_id),

      blocking_command("reserve_handover_run", &commands::reserve_handover_run, app_state, run_id,
                       arg<Text>("sourceSessionId"), optional_arg<Text>("targetSessionId"),
                       arg<Text>("sourceWorkspacePath"), optional_arg<Text>("sourceBranch"),
                       arg<Text>("targetProvider"), arg<Text>("phase")),
      blocking_command("update_handover_run", &commands::update_handover_run, app_state, run_id,
                       optional_arg<Text>("targetSessionId"), arg<Text>("phase"), arg<Text>("status")),
      blocking_command("save_handover_recovery_snapshot", &commands::save_handover_recovery_snapshot, app_state,
                       run_id, arg<Text>("recoverySnapshot")),
      blocking_command("load_active_handover_runs", &commands::load_active_handover_runs, app_state),
      ipc::command("complete_interactive_handover_run", &commands::complete_interactive_handover_run, app_state,
                   run_id),
      blocking_command("save_handover_lineage", &commands::save_handover_lineage, app_state,
                       arg<Text>("targetSessionId"), arg<Text>("sourceSessionId"), arg<Text>("sourceProvider"),
                       optional_arg<Text>("sourceModel"), arg<Text>("checkpointContent")),
      blocking_command("load_handover_lineage", &commands::load_handover_lineage, app_state,
                       arg<Text>("targetSessionId")),

      blocking_command("read_rirud_uvi_module", &commands::read_rirud_uvi_module,
                       state<commands::GuideModuleFolder>("guideModules"), arg<Text>("moduleName")),
  };
  subsystem.state = {ipc::managed_state<commands::GuideModuleFolder>(75, "GuideModuleFolder")};
  return subsystem;
}

}  // namespace qz::subsystems
