// The interface's small durable stores: loop-run states, the workspace build
// signature, the opt-in loop-metrics log, deva-duzid states and
// observations. Each arm decodes its arguments and calls the loops' service:
// the asynchronous arms' one database operation runs on the blocking pool;
// the synchronous ones (file walks, the key file, the export) answer from
// there too, never holding the bridge thread.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "platform/dirs/app_paths.hpp"
#include "terminal/loops/build_signature.hpp"
#include "terminal/loops/loop_event_log.hpp"
#include "terminal/loops/loops_service.hpp"

namespace qz::subsystems {
namespace loops_detail {

using terminal::LoopsService;
using OptionalText = std::optional<std::string>;

// Loop runs.

auto save_loop_run(LoopsService& loops, std::string id, std::string project_path, std::string session_id,
                   std::string status, std::string data_json, std::int64_t created_at, std::int64_t updated_at) {
  return loops.save_loop_run(terminal::LoopRunRecord{std::move(id), std::move(project_path), std::move(session_id),
                                                    std::move(status), std::move(data_json), created_at,
                                                    updated_at});
}

std::string build_signature(std::string project_path) {
  return terminal::compute_workspace_build_signature(project_path);
}

// Loop metrics.

Result<void, std::string> record_event(LoopsService& loops, platform::AppPaths& paths, terminal::LoopEventKind event,
                                       OptionalText project_path, OptionalText shell,
                                       std::optional<std::int64_t> duration_s, OptionalText kind) {
  return loops.record_event(paths.data, terminal::LoopEventReport{event, std::move(project_path), std::move(shell),
                                                                  duration_s, std::move(kind)});
}

// Deva-duzid states.

// Observations.

auto save_observation(LoopsService& loops, std::string id, std::string project_path, std::string text,
                      std::string category, std::string created_at, std::string last_referenced_at) {
  return loops.save_observation(terminal::RirudUviObservationRow{std::move(id), std::move(project_path),
                                                                std::move(text), std::move(category),
                                                                std::move(created_at), std::move(last_referenced_at)});
}

auto load_observations(LoopsService& loops, std::string project_path) {
  return loops.load_observations(std::move(project_path));
}

auto delete_observation(LoopsService& loops, std::string id) { return loops.delete_observation(std::move(id)); }

}  // namespace loops_detail

ipc::Subsystem loops_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace loops_detail;

  const auto loops = state<LoopsService>("loops");
  ipc::Subsystem subsystem{.name = "loops"};
  subsystem.commands = {
      command("save_loop_run_state", &save_loop_run, loops, arg<std::string>("id"), arg<std::string>("projectPath"),
              arg<std::string>("sessionId"), arg<std::string>("status"), arg<std::string>("dataJson"),
              arg<std::int64_t>("createdAt"), arg<std::int64_t>("updatedAt")),
      command("load_loop_run_state", &LoopsService::load_loop_run, loops, arg<std::string>("id")),
      command("list_loop_run_states", &LoopsService::list_loop_runs, loops, optional_arg<std::string>("projectPath")),
      command("delete_loop_run_state", &LoopsService::delete_loop_run, loops, arg<std::string>("id")),
      blocking_command("workspace_build_signature", &build_signature, arg<std::string>("projectPath")),
      blocking_command("record_loop_event", &record_event, loops, state<platform::AppPaths>("paths"),
                       arg<terminal::LoopEventKind>("event"), optional_arg<std::string>("projectPath"),
                       optional_arg<std::string>("shell"), optional_arg<std::int64_t>("durationS"),
                       optional_arg<std::string>("kind")),
      blocking_command("list_loop_events", &LoopsService::list_events, loops),
      blocking_command("export_loop_events", &LoopsService::export_events, loops, arg<std::string>("destPath")),
      command("save_self_drive_state", &LoopsService::save_self_drive, loops, arg<std::string>("projectPath"),
              arg<std::string>("dataJson")),
      command("load_self_drive_state", &LoopsService::load_self_drive, loops, arg<std::string>("projectPath")),
      command("list_self_drive_states", &LoopsService::list_self_drive, loops),
      command("delete_self_drive_state", &LoopsService::delete_self_drive, loops, arg<std::string>("projectPath")),
      command("save_observation", &save_observation, loops, arg<std::string>("id"), arg<std::string>("projectPath"),
              arg<std::string>("text"), arg<std::string>("category"), arg<std::string>("createdAt"),
              arg<std::string>("lastReferencedAt")),
      command("load_observations", &load_observations, loops, arg<std::string>("projectPath")),
      command("delete_observation", &delete_observation, loops, arg<std::string>("id")),
  };
  subsystem.state = {ipc::managed_service<LoopsService>("LoopsService")};
  return subsystem;
}

}  // namespace qz::subsystems
