// Fleet integration: an owned integration checkout, worker branches merged
// into it, the verified result applied to the user's branch, and the
// checkout removed again.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/app_state.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/fleet/fleet_operations.hpp"

namespace qz::subsystems {
namespace fleet_subsystem_detail {

namespace fleet = orchestration::fleet;

boost::asio::awaitable<Result<fleet::WorkerMergeResult, std::string>> merge_command(
    agents::AppState& state, std::string project_path, std::string integration_path, std::string source,
    std::string expected_source_head, std::string worker_path, std::string expected_branch,
    std::string expected_head) {
  fleet::WorkerMergeRequest request{.project = std::move(project_path),
                                    .integration_workspace = std::move(integration_path),
                                    .source = std::move(source),
                                    .expected_source_head = std::move(expected_source_head),
                                    .worker_workspace = std::move(worker_path),
                                    .integration_branch = std::move(expected_branch),
                                    .expected_integration_head = std::move(expected_head)};
  co_return co_await fleet::fleet_merge_branch_guarded(state, std::move(request));
}

boost::asio::awaitable<Result<fleet::StagedApplyResult, std::string>> apply_command(
    agents::AppState& state, std::string project_path, std::string staged_branch, std::string staged_head,
    std::string staged_path, std::string expected_branch, std::string expected_head) {
  fleet::StagedApplyRequest request{.project = std::move(project_path),
                                    .staged_branch = std::move(staged_branch),
                                    .staged_head = std::move(staged_head),
                                    .staged_workspace = std::move(staged_path),
                                    .target_branch = std::move(expected_branch),
                                    .expected_target_head = std::move(expected_head)};
  co_return co_await fleet::fleet_apply_staged_head(state, std::move(request));
}

}  // namespace fleet_subsystem_detail

ipc::Subsystem fleet_subsystem() {
  using ipc::arg;
  namespace fleet = orchestration::fleet;
  const auto app_state = ipc::state<agents::AppState>("state");
  const auto project_path = arg<std::string>("projectPath");
  const auto expected_head = arg<std::string>("expectedHead");
  const auto expected_branch = arg<std::string>("expectedBranch");
  ipc::Subsystem subsystem{.name = "fleet"};
  subsystem.commands = {
      ipc::command("create_fleet_integration_workspace", &fleet::create_fleet_integration_workspace, app_state,
                   project_path, expected_head),
      ipc::command("fleet_merge_branch_guarded", &fleet_subsystem_detail::merge_command, app_state, project_path,
                   arg<std::string>("integrationWorktreePath"), arg<std::string>("source"),
                   arg<std::string>("expectedSourceHead"), arg<std::string>("workerWorktreePath"), expected_branch,
                   expected_head),
      ipc::command("fleet_apply_staged_head", &fleet_subsystem_detail::apply_command, app_state, project_path,
                   arg<std::string>("stagedBranch"), arg<std::string>("stagedHead"),
                   arg<std::string>("stagedWorktreePath"), expected_branch, expected_head),
      ipc::command("remove_fleet_integration_workspace", &fleet::remove_fleet_integration_workspace, app_state,
                   project_path, arg<std::string>("branch"), arg<std::string>("expectedWorktreePath"), expected_head),
  };
  return subsystem;
}

}  // namespace qz::subsystems
