// Duo coding: runs started, completed, read, listed and recovered after a
// restart; their events and analyst snapshots; the completion line in the
// primary session's changelog; the analyst pass; and the user guide. Each arm
// decodes its arguments and calls the duo's service, whose database work runs
// on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>

#include "duo/duo_records.hpp"
#include "duo/duo_service.hpp"
#include "duo/user_guide.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"

namespace qz::subsystems {
namespace duo_detail {

using duo::DuoService;

// Gathers the decoded strings into the one record that the service method takes. The service comes
// by reference because it is shared state, while the strings are owned here and can be moved on
// without copying.
auto start_run(DuoService& service, std::string id, std::string primary_session_id, std::string duo_session_id,
               std::string project_path, std::string config_json) {
  // Filled by position, and each value is a string: reordering the fields of DuoRunStart would
  // still compile but put, say, the primary session id where the duo session id belongs.
  duo::DuoRunStart start{std::move(id), std::move(primary_session_id), std::move(duo_session_id),
                         std::move(project_path), std::move(config_json)};
  return service.start_run(std::move(start));
}

// Works as start_run does, for one event of a run. The diff statistics are optional and stay an
// empty optional when the caller leaves them out, which keeps absent distinct from an empty
// string.
auto record_event(DuoService& service, std::string id, std::string run_id, std::string kind, std::string actor,
                  std::string payload_json, std::optional<std::string> diff_stats_json) {
  duo::DuoEventInput event{std::move(id),    std::move(run_id),       std::move(kind),
                           std::move(actor), std::move(payload_json), std::move(diff_stats_json)};
  return service.record_event(std::move(event));
}

auto record_snapshot(DuoService& service, std::string id, std::string run_id, std::string narrative,
                     std::string metrics_json, std::string series_json) {
  // Again positional: narrative, metrics and series are neighbouring strings, so their order here
  // has to follow DuoSnapshotInput.
  duo::DuoSnapshotInput snapshot{std::move(id), std::move(run_id), std::move(narrative), std::move(metrics_json),
                                 std::move(series_json)};
  return service.record_snapshot(std::move(snapshot));
}

// Takes the application handle ahead of the service, so the registration below lists app_handle()
// before service, unlike the other commands.
auto analyze(shell::ApplicationHandle app, DuoService& service, std::string run_id) {
  return service.analyze(std::move(app), std::move(run_id));
}

}  // namespace duo_detail

// Commands whose arguments already fit a service method bind that method directly; those that need
// a record or the application handle go through the adapters above.
ipc::Subsystem duo_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace duo_detail;

  const auto service = state<DuoService>("duo");
  ipc::Subsystem subsystem{.name = "duo"};
  // Note the difference in outcome: duo_complete_run accepts a call without it, while
  // duo_log_completion requires it. The user guide takes neither service nor arguments and is
  // registered as a blocking command.
  subsystem.commands = {
      command("duo_start_run", &start_run, service, arg<std::string>("id"), arg<std::string>("primarySessionId"),
              arg<std::string>("duoSessionId"), arg<std::string>("projectPath"), arg<std::string>("configJson")),
      command("duo_complete_run", &DuoService::complete_run, service, arg<std::string>("id"),
              arg<std::string>("status"), optional_arg<std::string>("outcome")),
      command("duo_get_run", &DuoService::find_run, service, arg<std::string>("id")),
      command("duo_list_runs", &DuoService::list_runs, service, arg<std::string>("projectPath")),
      command("duo_recover_interrupted", &DuoService::recover_interrupted, service),
      command("duo_record_event", &record_event, service, arg<std::string>("id"), arg<std::string>("runId"),
              arg<std::string>("kind"), arg<std::string>("actor"), arg<std::string>("payloadJson"),
              optional_arg<std::string>("diffStatsJson")),
      command("duo_list_events", &DuoService::list_events, service, arg<std::string>("runId")),
      command("duo_record_snapshot", &record_snapshot, service, arg<std::string>("id"), arg<std::string>("runId"),
              arg<std::string>("narrative"), arg<std::string>("metricsJson"), arg<std::string>("seriesJson")),
      command("duo_latest_snapshot", &DuoService::latest_snapshot, service, arg<std::string>("runId")),
      command("duo_log_completion", &DuoService::log_completion, service, arg<std::string>("runId"),
              arg<std::string>("outcome")),
      command("duo_analyze", &analyze, app_handle(), service, arg<std::string>("runId")),
      ipc::blocking_command("read_user_guide", &duo::read_user_guide),
  };
  // Supplies the DuoService that the shared service argument above refers to.
  subsystem.state = {ipc::managed_service<DuoService>("DuoService")};
  return subsystem;
}

}  // namespace qz::subsystems
