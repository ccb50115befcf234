// The interface's small durable stores: loop-run states, the workspace build
// signature, the opt-in loop-metrics log, deva-duzid states and
// observations. The asynchronous arms run their one database operation on
// the blocking pool; the synchronous ones (file walks, the key file, the
// export) answer from there too, never holding the bridge thread.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/app_state.hpp"
#include "commands/main_database_job.hpp"
#include "core/json/value.hpp"
#include "core/log/log.hpp"
#include "ipc/blocking_command.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "platform/dirs/app_paths.hpp"
#include "terminal/loops/build_signature.hpp"
#include "terminal/loops/loop_event_log.hpp"
#include "terminal/loops/loop_run_store.hpp"
#include "terminal/loops/store/observations.hpp"
#include "terminal/loops/store/self_drive_runs.hpp"

namespace qz::subsystems {
namespace loops_detail {

using commands::on_main_database;
using commands::with_main_database;
using storage::Database;

constexpr const char* kSelfDriveTarget = "quillarbor_lib::commands::self_drive";

// A row operation's failure as the command's text: its prefix, then the
// database error's display.
template <class T>
Result<T, std::string> prefixed(Result<T> result, std::string_view prefix) {
  if (!result.has_value()) return fail(std::string(prefix) + result.error().display());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Loop runs.

auto save_loop_run(agents::AppState& state, std::string id, std::string project_path, std::string session_id,
                   std::string status, std::string data_json, std::int64_t created_at, std::int64_t updated_at) {
  storage::LoopRunRecord run{std::move(id),     std::move(project_path), std::move(session_id),
                             std::move(status), std::move(data_json),    created_at,
                             updated_at};
  return on_main_database(
      state, [run = std::move(run)](Database& database) { return terminal::store_loop_run_state(database, run); });
}

auto load_loop_run(agents::AppState& state, std::string id) {
  return on_main_database(
      state, [id = std::move(id)](Database& database) { return terminal::read_loop_run_state(database, id); });
}

auto list_loop_runs(agents::AppState& state, std::optional<std::string> project_path) {
  return on_main_database(state, [project_path = std::move(project_path)](Database& database) {
    return terminal::query_loop_run_states(database, project_path);
  });
}

auto delete_loop_run(agents::AppState& state, std::string id) {
  return on_main_database(
      state, [id = std::move(id)](Database& database) { return terminal::remove_loop_run_state(database, id); });
}

std::string build_signature(std::string project_path) {
  return terminal::compute_workspace_build_signature(project_path);
}

// Loop metrics.

Result<void, std::string> record_event(agents::AppState& state, platform::AppPaths& paths, storage::LoopEventKind event,
                                       std::optional<std::string> project_path, std::optional<std::string> shell,
                                       std::optional<std::int64_t> duration_s, std::optional<std::string> kind) {
  const terminal::LoopEventReport report{event, std::move(project_path), std::move(shell), duration_s, std::move(kind)};
  return with_main_database(
      state, [&](Database& database) { return terminal::record_loop_event(database, paths.data, report); });
}

Result<std::vector<storage::LoopEventRow>, std::string> list_events(agents::AppState& state) {
  return with_main_database(state, [](Database& database) { return terminal::list_loop_events(database); });
}

Result<std::uint32_t, std::string> export_events(agents::AppState& state, std::string dest_path) {
  return with_main_database(state,
                            [&](Database& database) { return terminal::export_loop_events(database, dest_path); });
}

// Deva-duzid states.

auto save_self_drive(agents::AppState& state, std::string project_path, std::string data_json) {
  return on_main_database(
      state, [project_path = std::move(project_path), data_json = std::move(data_json)](Database& database) {
        return prefixed(storage::upsert_self_drive_run(database, project_path, data_json),
                        "Failed to save Deva-Duzid state: ");
      });
}

auto load_self_drive(agents::AppState& state, std::string project_path) {
  return on_main_database(state, [project_path = std::move(project_path)](Database& database) {
    return prefixed(storage::get_self_drive_data(database, project_path), "Failed to load Deva-Duzid state: ");
  });
}

auto list_self_drive(agents::AppState& state) {
  return on_main_database(state, [](Database& database) -> Result<json::Value, std::string> {
    QZ_TRY(auto rows, prefixed(storage::list_self_drive_runs(database), "Failed to list Deva-Duzid states: "));
    json::Array states;
    states.reserve(rows.size());
    for (auto& [project_path, data_json] : rows) {
      json::Object item;
      item.insert_or_assign("projectPath", json::Value(std::move(project_path)));
      item.insert_or_assign("dataJson", json::Value(std::move(data_json)));
      states.emplace_back(std::move(item));
    }
    return json::Value(std::move(states));
  });
}

auto delete_self_drive(agents::AppState& state, std::string project_path) {
  return on_main_database(
      state, [project_path = std::move(project_path)](Database& database) -> Result<void, std::string> {
        QZ_TRY_VOID(
            prefixed(storage::delete_self_drive_run(database, project_path), "Failed to delete Deva-Duzid state: "));
        QZ_LOG_INFO(kSelfDriveTarget, "Deleted Deva-Duzid run state for {}", project_path);
        return {};
      });
}

// Observations.

auto save_observation(agents::AppState& state, std::string id, std::string project_path, std::string text,
                      std::string category, std::string created_at, std::string last_referenced_at) {
  storage::RirudUviObservationRow observation{std::move(id),         std::move(project_path),
                                              std::move(text),       std::move(category),
                                              std::move(created_at), std::move(last_referenced_at)};
  return on_main_database(state, [observation = std::move(observation)](Database& database) {
    return prefixed(storage::save_rirud_uvi_observation(database, observation), "Failed to save observation: ");
  });
}

auto load_observations(agents::AppState& state, std::string project_path) {
  return on_main_database(state, [project_path = std::move(project_path)](Database& database) {
    return prefixed(storage::list_rirud_uvi_observations(database, project_path), "Failed to load observations: ");
  });
}

auto delete_observation(agents::AppState& state, std::string id) {
  return on_main_database(state, [id = std::move(id)](Database& database) {
    return prefixed(storage::delete_rirud_uvi_observation(database, id), "Failed to delete observation: ");
  });
}

}  // namespace loops_detail

ipc::Subsystem loops_subsystem() {
  using ipc::arg;
  using ipc::blocking_command;
  using ipc::command;
  using ipc::optional_arg;
  using ipc::state;
  using namespace loops_detail;

  const auto app_state = state<agents::AppState>("state");
  ipc::Subsystem subsystem{.name = "loops"};
  subsystem.commands = {
      command("save_loop_run_state", &save_loop_run, app_state, arg<std::string>("id"), arg<std::string>("projectPath"),
              arg<std::string>("sessionId"), arg<std::string>("status"), arg<std::string>("dataJson"),
              arg<std::int64_t>("createdAt"), arg<std::int64_t>("updatedAt")),
      command("load_loop_run_state", &load_loop_run, app_state, arg<std::string>("id")),
      command("list_loop_run_states", &list_loop_runs, app_state, optional_arg<std::string>("projectPath")),
      command("delete_loop_run_state", &delete_loop_run, app_state, arg<std::string>("id")),
      blocking_command("workspace_build_signature", &build_signature, arg<std::string>("projectPath")),
      blocking_command("record_loop_event", &record_event, app_state, state<platform::AppPaths>("paths"),
                       arg<storage::LoopEventKind>("event"), optional_arg<std::string>("projectPath"),
                       optional_arg<std::string>("shell"), optional_arg<std::int64_t>("durationS"),
                       optional_arg<std::string>("kind")),
      blocking_command("list_loop_events", &list_events, app_state),
      blocking_command("export_loop_events", &export_events, app_state, arg<std::string>("destPath")),
      command("save_self_drive_state", &save_self_drive, app_state, arg<std::string>("projectPath"),
              arg<std::string>("dataJson")),
      command("load_self_drive_state", &load_self_drive, app_state, arg<std::string>("projectPath")),
      command("list_self_drive_states", &list_self_drive, app_state),
      command("delete_self_drive_state", &delete_self_drive, app_state, arg<std::string>("projectPath")),
      command("save_observation", &save_observation, app_state, arg<std::string>("id"), arg<std::string>("projectPath"),
              arg<std::string>("text"), arg<std::string>("category"), arg<std::string>("createdAt"),
              arg<std::string>("lastReferencedAt")),
      command("load_observations", &load_observations, app_state, arg<std::string>("projectPath")),
      command("delete_observation", &delete_observation, app_state, arg<std::string>("id")),
  };
  return subsystem;
}

}  // namespace qz::subsystems
