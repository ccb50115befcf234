// Duo coding: runs started, completed, read, listed and recovered after a
// restart; their events and analyst snapshots; the completion line in the
// primary session's changelog; the analyst pass; and the user guide. The
// database work runs on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <utility>

#include "agents/app_state.hpp"
#include "commands/main_database_job.hpp"
#include "duo/duo_analysis.hpp"
#include "duo/duo_completion_log.hpp"
#include "duo/duo_records.hpp"
#include "duo/user_guide.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "settings/settings_store.hpp"

namespace qz::subsystems {
namespace duo_detail {

using commands::on_main_database;
using storage::Database;

auto start_run(agents::AppState& state, std::string id, std::string primary_session_id, std::string duo_session_id,
               std::string project_path, std::string config_json) {
  duo::DuoRunStart start{std::move(id), std::move(primary_session_id), std::move(duo_session_id),
                         std::move(project_path), std::move(config_json)};
  return on_main_database(
      state, [start = std::move(start)](Database& database) { return duo::start_duo_run(database, start); });
}

auto complete_run(agents::AppState& state, std::string id, std::string status, std::optional<std::string> outcome) {
  return on_main_database(
      state, [id = std::move(id), status = std::move(status), outcome = std::move(outcome)](Database& database) {
        return duo::complete_duo_run(database, id, status,
                                     outcome ? std::optional<std::string_view>(*outcome) : std::nullopt);
      });
}

auto get_run(agents::AppState& state, std::string id) {
  return on_main_database(state, [id = std::move(id)](Database& database) { return duo::find_duo_run(database, id); });
}

auto list_runs(agents::AppState& state, std::string project_path) {
  return on_main_database(state, [project_path = std::move(project_path)](Database& database) {
    return duo::list_duo_runs(database, project_path);
  });
}

auto recover_interrupted(agents::AppState& state) {
  return on_main_database(state, [](Database& database) { return duo::recover_interrupted_duo_runs(database); });
}

auto record_event(agents::AppState& state, std::string id, std::string run_id, std::string kind, std::string actor,
                  std::string payload_json, std::optional<std::string> diff_stats_json) {
  duo::DuoEventInput event{std::move(id),    std::move(run_id),       std::move(kind),
                           std::move(actor), std::move(payload_json), std::move(diff_stats_json)};
  return on_main_database(
      state, [event = std::move(event)](Database& database) { return duo::record_duo_event(database, event); });
}

auto list_events(agents::AppState& state, std::string run_id) {
  return on_main_database(
      state, [run_id = std::move(run_id)](Database& database) { return duo::list_duo_run_events(database, run_id); });
}

auto record_snapshot(agents::AppState& state, std::string id, std::string run_id, std::string narrative,
                     std::string metrics_json, std::string series_json) {
  duo::DuoSnapshotInput snapshot{std::move(id), std::move(run_id), std::move(narrative), std::move(metrics_json),
                                 std::move(series_json)};
  return on_main_database(state, [snapshot = std::move(snapshot)](Database& database) {
    return duo::record_duo_snapshot(database, snapshot);
  });
}

auto latest_snapshot(agents::AppState& state, std::string run_id) {
  return on_main_database(
      state, [run_id = std::move(run_id)](Database& database) { return duo::latest_duo_snapshot(database, run_id); });
}

auto log_completion(agents::AppState& state, std::string run_id, std::string outcome) {
  return on_main_database(state, [run_id = std::move(run_id), outcome = std::move(outcome)](Database& database) {
    return duo::log_duo_completion(database, run_id, outcome);
  });
}

boost::asio::awaitable<Result<duo::DuoAnalystReport, std::string>> analyze(shell::ApplicationHandle app,
                                                                           agents::AppState& state,
                                                                           std::string run_id) {
  co_return co_await duo::analyze_duo_run(std::move(app), state.database, settings::settings_file_path(),
                                          std::move(run_id));
}

}  // namespace duo_detail

ipc::Subsystem duo_subsystem() {
  using ipc::app_handle;
  using ipc::arg;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace duo_detail;

  const auto app_state = state<agents::AppState>("state");
  ipc::Subsystem subsystem{.name = "duo"};
  subsystem.commands = {
      command("duo_start_run", &start_run, app_state, arg<std::string>("id"), arg<std::string>("primarySessionId"),
              arg<std::string>("duoSessionId"), arg<std::string>("projectPath"), arg<std::string>("configJson")),
      command("duo_complete_run", &complete_run, app_state, arg<std::string>("id"), arg<std::string>("status"),
              optional_arg<std::string>("outcome")),
      command("duo_get_run", &get_run, app_state, arg<std::string>("id")),
      command("duo_list_runs", &list_runs, app_state, arg<std::string>("projectPath")),
      command("duo_recover_interrupted", &recover_interrupted, app_state),
      command("duo_record_event", &record_event, app_state, arg<std::string>("id"), arg<std::string>("runId"),
              arg<std::string>("kind"), arg<std::string>("actor"), arg<std::string>("payloadJson"),
              optional_arg<std::string>("diffStatsJson")),
      command("duo_list_events", &list_events, app_state, arg<std::string>("runId")),
      command("duo_record_snapshot", &record_snapshot, app_state, arg<std::string>("id"), arg<std::string>("runId"),
              arg<std::string>("narrative"), arg<std::string>("metricsJson"), arg<std::string>("seriesJson")),
      command("duo_latest_snapshot", &latest_snapshot, app_state, arg<std::string>("runId")),
      command("duo_log_completion", &log_completion, app_state, arg<std::string>("runId"), arg<std::string>("outcome")),
      command("duo_analyze", &analyze, app_handle(), app_state, arg<std::string>("runId")),
      ipc::blocking_command("read_user_guide", &duo::read_user_guide),
  };
  return subsystem;
}

}  // namespace qz::subsystems
