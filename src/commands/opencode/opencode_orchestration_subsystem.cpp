// OpenCode orchestration: one OpenCode turn for an orchestration step or a
// handover, with its progress events.

#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "opencode/opencode_orchestration.hpp"
#include "session_flows/session_road.hpp"
#include "team/team_service.hpp"

namespace qz::subsystems {
namespace opencode_orchestration_subsystem_detail {

// Gathers the decoded arguments into one request and runs a single turn with it. The road and the
// team service are references to managed state and must stay valid until the turn ends, since the
// coroutine holds them across its suspension.
boost::asio::awaitable<Result<opencode::OpenCodeOrchestrationResult, std::string>>
run_opencode_orchestration_command(shell::ApplicationHandle app, session_flows::SessionRoad& road,
                                   team::TeamService& team, std::string run_id, std::string project_path,
                                   std::optional<std::string> model, std::string prompt,
                                   std::optional<std::string> session_id,
                                   std::optional<std::string> variant, std::optional<bool> auto_accept,
                                   std::optional<std::string> agent, std::optional<bool> read_only) {
  // Initialization is positional, so this order has to match the request's fields. Run id, project
  // path and prompt are plain strings, and model, session id, variant and agent are optional ones;
  // a swap within either group would compile. The two optional flags are cheap to copy and are not
  // moved.
  opencode::OpenCodeOrchestrationRequest request{std::move(run_id), std::move(project_path), std::move(model),
                                                 std::move(prompt), std::move(session_id),   std::move(variant),
                                                 auto_accept,       std::move(agent),        read_only};
  // The turn gets the team's registry rather than the whole service.
  co_return co_await opencode::run_opencode_orchestration_turn(std::move(app), road, team.registry(),
                                                               std::move(request));
}

}  // namespace opencode_orchestration_subsystem_detail

// Declares the subsystem's single command and binds its arguments to the parameters above.
ipc::Subsystem opencode_orchestration_subsystem() {
  using ipc::arg;
  using ipc::optional_arg;
  ipc::Subsystem subsystem{.name = "opencode_orchestration"};
  // The decoders are matched to parameters by position, not by name: the key "auto" fills
  // auto_accept and "readOnly" fills read_only. An omitted flag reaches the request as an empty
  // optional and is not turned into false here, so the turn can tell "not given" from "off".
  subsystem.commands = {
      ipc::command("run_opencode_orchestration",
                   &opencode_orchestration_subsystem_detail::run_opencode_orchestration_command, ipc::app_handle(),
                   ipc::state<session_flows::SessionRoad>("sessionRoad"),
                   ipc::state<team::TeamService>("team"), arg<std::string>("runId"),
                   arg<std::string>("projectPath"), optional_arg<std::string>("model"), arg<std::string>("prompt"),
                   optional_arg<std::string>("sessionId"), optional_arg<std::string>("variant"),
                   optional_arg<bool>("auto"), optional_arg<std::string>("agent"), optional_arg<bool>("readOnly")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
