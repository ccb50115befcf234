// Handover records: the merge-handover ledger, the interactive handover runs,
// the handover lineage and the guide modules. Each record arm decodes its
// arguments and calls the handover service; the synchronous commands run
// their bodies (main database, file system) on the blocking pool. The
// completion of an interactive run waits for the live-agent registry, so it
// also takes the registry the session core hands out.

#include <optional>
#include <string>

#include "agents/session_tables/live_agents.hpp"
#include "commands/handover/guide_modules.hpp"
#include "commands/handover/handover_run_completion.hpp"
#include "git/handover/handover_service.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {
namespace handover_detail {

using git::HandoverService;
using Text = std::string;
using OptionalText = std::optional<std::string>;

auto reserve_merge_run(HandoverService& handover, const Text& run, const Text& source_session,
                       const Text& target_session, const Text& project_path, const Text& source_worktree_path,
                       const Text& source_branch, const Text& base_branch, const Text& source_agent,
                       const OptionalText& source_model, const OptionalText& source_effort,
                       const Text& expected_base_head, const Text& artifact_commit, const Text& artifact_path,
                       const OptionalText& next_goal) {
  return handover.reserve_merge_run(git::NewMergeHandoverRun{.run_id = run,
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
}

}  // namespace handover_detail

ipc::Subsystem handover_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace handover_detail;

  const auto handover = state<HandoverService>("handover");
  const auto run_id = arg<Text>("runId");
  ipc::Subsystem subsystem{.name = "handover"};
  subsystem.commands = {
      blocking_command("reserve_merge_handover_run", &reserve_merge_run, handover, run_id, arg<Text>("sourceSessionId"),
                       arg<Text>("targetSessionId"), arg<Text>("projectPath"), arg<Text>("sourceWorktreePath"),
                       arg<Text>("sourceBranch"), arg<Text>("baseBranch"), arg<Text>("sourceAgentId"),
                       optional_arg<Text>("sourceModel"), optional_arg<Text>("sourceEffort"),
                       arg<Text>("expectedBaseHead"), arg<Text>("artifactCommitSha"), arg<Text>("artifactRelativePath"),
                       optional_arg<Text>("nextGoal")),
      blocking_command("save_merge_handover_seed_restore", &HandoverService::save_merge_seed_restore, handover, run_id,
                       optional_arg<Text>("seedRestoreSnapshot")),
      blocking_command("advance_merge_handover_run", &HandoverService::advance_merge_run, handover, run_id,
                       arg<Text>("expectedStage"), arg<Text>("nextStage"), optional_arg<Text>("mergeSha")),
      blocking_command("fail_merge_handover_run", &HandoverService::fail_merge_run, handover, run_id,
                       arg<Text>("expectedStage"), arg<Text>("error")),
      blocking_command("load_active_merge_handover_runs", &HandoverService::list_active_merge_runs, handover),
      blocking_command("load_merge_handover_run", &HandoverService::find_merge_run, handover, run_id),

      blocking_command("reserve_handover_run", &HandoverService::reserve_run, handover, run_id,
                       arg<Text>("sourceSessionId"), optional_arg<Text>("targetSessionId"),
                       arg<Text>("sourceWorkspacePath"), optional_arg<Text>("sourceBranch"),
                       arg<Text>("targetProvider"), arg<Text>("phase")),
      blocking_command("update_handover_run", &HandoverService::update_run, handover, run_id,
                       optional_arg<Text>("targetSessionId"), arg<Text>("phase"), arg<Text>("status")),
      blocking_command("save_handover_recovery_snapshot", &HandoverService::save_recovery_snapshot, handover, run_id,
                       arg<Text>("recoverySnapshot")),
      blocking_command("load_active_handover_runs", &HandoverService::list_active_runs, handover),
      ipc::command("complete_interactive_handover_run", &commands::complete_interactive_handover_run, handover,
                   state<agents::LiveAgents>("liveAgents"), run_id),
      blocking_command("save_handover_lineage", &HandoverService::save_lineage, handover, arg<Text>("targetSessionId"),
                       arg<Text>("sourceSessionId"), arg<Text>("sourceProvider"), optional_arg<Text>("sourceModel"),
                       arg<Text>("checkpointContent")),
      blocking_command("load_handover_lineage", &HandoverService::find_lineage, handover, arg<Text>("targetSessionId")),

      blocking_command("read_rirud_uvi_module", &commands::read_rirud_uvi_module,
                       state<commands::GuideModuleFolder>("guideModules"), arg<Text>("moduleName")),
  };
  subsystem.state = {ipc::managed_state<commands::GuideModuleFolder>("GuideModuleFolder"),
                     ipc::managed_service<HandoverService>("HandoverService")};
  return subsystem;
}

}  // namespace qz::subsystems
