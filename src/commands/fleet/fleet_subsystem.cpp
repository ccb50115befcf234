// Fleet integration: an owned integration checkout, worker branches merged
// into it, the verified result applied to the user's branch, and the
// checkout removed again. Each arm holds the worktree lifecycle gate the
// orchestration service carries, the session core's one gate.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/fleet/fleet_operations.hpp"
#include "orchestration/orchestration_service.hpp"

namespace qz::subsystems {
namespace fleet_subsystem_detail {

namespace fleet = orchestration::fleet;
using orchestration::OrchestrationService;

// The strings are by value because the coroutine outlives the call that started it. The service is
// a reference and is not kept alive here, so it must outlast the wait.
boost::asio::awaitable<Result<fleet::FleetWorkspace, std::string>> create_command(OrchestrationService& service,
                                                                                  std::string project_path,
                                                                                  std::string expected_head) {
  co_return co_await fleet::create_fleet_integration_workspace(service.lifecycle_gate(), std::move(project_path),
                                                               std::move(expected_head));
}

// Maps the command's names onto the request's clearer ones: the plain expected branch and head
// describe the integration checkout, while the expected source head belongs to the worker's side.
boost::asio::awaitable<Result<fleet::WorkerMergeResult, std::string>> merge_command(
    OrchestrationService& service, std::string project_path, std::string integration_path, std::string source,
    std::string expected_source_head, std::string worker_path, std::string expected_branch, std::string expected_head) {
  // Fields are named because seven strings in a row would be easy to mix up. Designated
  // initializers must follow the declaration order of WorkerMergeRequest, so moving a field there
  // means moving it here.
  fleet::WorkerMergeRequest request{.project = std::move(project_path),
                                    .integration_workspace = std::move(integration_path),
                                    .source = std::move(source),
                                    .expected_source_head = std::move(expected_source_head),
                                    .worker_workspace = std::move(worker_path),
                                    .integration_branch = std::move(expected_branch),
                                    .expected_integration_head = std::move(expected_head)};
  co_return co_await fleet::fleet_merge_branch_guarded(service.lifecycle_gate(), std::move(request));
}

// Here the same two argument names, expected branch and expected head, describe the target that
// receives the staged result, not the integration checkout as in merge_command.
boost::asio::awaitable<Result<fleet::StagedApplyResult, std::string>> apply_command(
    OrchestrationService& service, std::string project_path, std::string staged_branch, std::string staged_head,
    std::string staged_path, std::string expected_branch, std::string expected_head) {
  // The staged branch, head and workspace say what is applied; the target branch and head say what
  // it is applied to. Exchanging the two heads would still compile.
  fleet::StagedApplyRequest request{.project = std::move(project_path),
                                    .staged_branch = std::move(staged_branch),
                                    .staged_head = std::move(staged_head),
                                    .staged_workspace = std::move(staged_path),
                                    .target_branch = std::move(expected_branch),
                                    .expected_target_head = std::move(expected_head)};
  co_return co_await fleet::fleet_apply_staged_head(service.lifecycle_gate(), std::move(request));
}

// Passes the branch, the path and the head on together, so the removal is told which checkout is
// meant by three values and not by its path alone.
boost::asio::awaitable<Result<void, std::string>> remove_command(OrchestrationService& service,
                                                                 std::string project_path, std::string branch,
                                                                 std::string expected_path, std::string expected_head) {
  co_return co_await fleet::remove_fleet_integration_workspace(service.lifecycle_gate(), std::move(project_path),
                                                               std::move(branch), std::move(expected_path),
                                                               std::move(expected_head));
}

}  // namespace fleet_subsystem_detail

// Builds the command table for the handlers above. Each handler takes the service first, and its
// strings follow in the order of the listed arguments.
ipc::Subsystem fleet_subsystem() {
  using ipc::arg;
  namespace detail = fleet_subsystem_detail;
  // Under the key the fleet arms have always named their state by.
  const auto service = ipc::state<orchestration::OrchestrationService>("state");
  // Argument descriptions used by several commands are made once, so the key is spelled the same
  // in each of them.
  const auto project_path = arg<std::string>("projectPath");
  const auto expected_head = arg<std::string>("expectedHead");
  // Used by merge and apply only. A caller sends the integration branch under this key when
  // merging but the target branch when applying.
  const auto expected_branch = arg<std::string>("expectedBranch");
  ipc::Subsystem subsystem{.name = "fleet"};
  // Matching is by position: for fleet_merge_branch_guarded the third argument after the service
  // is "source" and fills the third string parameter, source. The keys say worktree path where the
  // handlers say path, so compare positions and not names when changing either side.
  subsystem.commands = {
      ipc::command("create_fleet_integration_workspace", &detail::create_command, service, project_path, expected_head),
      ipc::command("fleet_merge_branch_guarded", &detail::merge_command, service, project_path,
                   arg<std::string>("integrationWorktreePath"), arg<std::string>("source"),
                   arg<std::string>("expectedSourceHead"), arg<std::string>("workerWorktreePath"), expected_branch,
                   expected_head),
      ipc::command("fleet_apply_staged_head", &detail::apply_command, service, project_path,
                   arg<std::string>("stagedBranch"), arg<std::string>("stagedHead"),
                   arg<std::string>("stagedWorktreePath"), expected_branch, expected_head),
      ipc::command("remove_fleet_integration_workspace", &detail::remove_command, service, project_path,
                   arg<std::string>("branch"), arg<std::string>("expectedWorktreePath"), expected_head),
  };
  // The state list stays unset, unlike the command list: the orchestration service is only
  // borrowed here. Registering a second one would bring a second lifecycle gate, and the two would
  // not exclude each other.
  return subsystem;
}

}  // namespace qz::subsystems
