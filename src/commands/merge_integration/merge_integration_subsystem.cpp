// The receipt commands run asynchronously under the worktree lifecycle lock;
// the synchronous reads run their bodies (main database, git) on the
// blocking pool.

#include "commands/merge_integration/merge_integration_subsystem.hpp"

#include "agents/app_state.hpp"
#include "commands/merge_integration/merge_integration_commands.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"

namespace qz::subsystems {

ipc::Subsystem merge_integration_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using Text = std::string;
  using namespace commands;

  const auto run_id = arg<Text>("runId");
  const auto expected_revision = arg<std::int64_t>("expectedRevision");
  ipc::Subsystem subsystem{.name = "merge_integration"};
  subsystem.commands = {
      command("reserve_merge_integration_run", &reserve_merge_integration_run, app_handle(),
              arg<storage::MergeIntegrationRun>("run")),
      command("persist_merge_integration_run", &persist_merge_integration_run, app_handle(),
              arg<storage::MergeIntegrationRun>("run"), expected_revision),
      command("force_release_merge_integration_run", &force_release_merge_integration_run, app_handle(), run_id,
              expected_revision, arg<Text>("acknowledgement")),
      command("dismiss_merge_integration_run", &dismiss_merge_integration_run, app_handle(), run_id,
              expected_revision),
      blocking_command("load_merge_integration_run", &load_merge_integration_run, state<agents::AppState>("state"),
                       run_id),
      blocking_command("list_merge_integration_runs", &list_merge_integration_runs, state<agents::AppState>("state"),
                       optional_arg<bool>("includeFinished")),
      blocking_command("verify_handover_target", &verify_handover_target, arg<Text>("worktreePath"),
                       arg<Text>("expectedHead"), arg<Text>("requiredAncestor"), arg<Text>("artifactCommitSha"),
                       arg<Text>("artifactRelativePath")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
