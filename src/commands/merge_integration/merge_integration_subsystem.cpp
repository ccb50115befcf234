// The receipt commands run asynchronously under the worktree lifecycle lock;
// the synchronous reads run their bodies (main database, git) on the
// blocking pool. Every command reaches the merge integration service; the
// reservation and the persisting of a receipt also take the live sessions,
// agents and hidden writers the session core hands out.

#include "commands/merge_integration/merge_integration_subsystem.hpp"

#include "agents/session_tables/hidden_repository_writers.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "commands/merge_integration/merge_integration_commands.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "merge_integration/merge_integration_service.hpp"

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

  const auto service = state<merge_integration::MergeIntegrationService>("mergeIntegration");
  const auto live_sessions = state<agents::LiveSessions>("liveSessions");
  const auto live_agents = state<agents::LiveAgents>("liveAgents");
  const auto hidden_writers = state<agents::HiddenRepositoryWriters>("hiddenRepositoryWriters");
  const auto run_id = arg<Text>("runId");
  const auto expected_revision = arg<std::int64_t>("expectedRevision");
  ipc::Subsystem subsystem{.name = "merge_integration"};
  subsystem.commands = {
      command("reserve_merge_integration_run", &reserve_merge_integration_run, app_handle(), service, live_sessions,
              live_agents, hidden_writers, arg<storage::MergeIntegrationRun>("run")),
      command("persist_merge_integration_run", &persist_merge_integration_run, service, live_sessions, live_agents,
              hidden_writers, arg<storage::MergeIntegrationRun>("run"), expected_revision),
      command("force_release_merge_integration_run", &force_release_merge_integration_run, service, run_id,
              expected_revision, arg<Text>("acknowledgement")),
      command("dismiss_merge_integration_run", &dismiss_merge_integration_run, service, run_id, expected_revision),
      blocking_command("load_merge_integration_run", &load_merge_integration_run, service, run_id),
      blocking_command("list_merge_integration_runs", &list_merge_integration_runs, service,
                       optional_arg<bool>("includeFinished")),
      blocking_command("verify_handover_target", &verify_handover_target, arg<Text>("worktreePath"),
                       arg<Text>("expectedHead"), arg<Text>("requiredAncestor"), arg<Text>("artifactCommitSha"),
                       arg<Text>("artifactRelativePath")),
  };
  subsystem.state = {ipc::managed_service<merge_integration::MergeIntegrationService>("MergeIntegrationService")};
  return subsystem;
}

}  // namespace qz::subsystems
