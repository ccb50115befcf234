/*
 * Offers the loop storage to its callers in two ways. Loop runs, Deva-Duzid states and
 * observations are handled by jobs given to storage::on_database, whose awaitable the caller waits
 * for. The metrics calls run directly on the calling thread, one at a time under metrics_mutex_.
 * Loop runs and metrics go to functions that word their own errors, while the other row operations
 * pass through prefixed to get theirs.
 */
#include "terminal/loops/loops_service.hpp"

#include <string_view>
#include <type_traits>
#include <utility>

#include "core/log/log.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"
#include "terminal/loops/loop_run_store.hpp"
#include "terminal/loops/store/self_drive_runs.hpp"

namespace qz::terminal {
namespace {

using storage::Database;

constexpr const char* kSelfDriveTarget = "quillarbor_lib::commands::self_drive";

// A row operation's failure as the command's text: its prefix, then the
// database error's display.
template <class T>
Result<T, std::string> prefixed(Result<T> result, std::string_view prefix) {
  if (!result.has_value()) return fail(std::string(prefix) + result.error().display());
  // A void result has no value to move out, so the two cases need separate branches, and if
  // constexpr keeps the unused one from being compiled.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace

LoopsService::LoopsService(Database& database) : database_(database) {}

// Loop runs.

boost::asio::awaitable<Result<void, std::string>> LoopsService::save_loop_run(terminal::LoopRunRecord run) {
  // This function is not a coroutine itself: it returns the awaitable of on_database, and its
  // parameters may be gone before the job runs. The run is therefore moved into the job, which
  // owns it; capturing it by reference would leave the job with a dangling one. The other database
  // jobs in this class take their arguments in the same way.
  return storage::on_database(
      database_, [run = std::move(run)](Database& database) { return store_loop_run_state(database, run); });
}

boost::asio::awaitable<Result<std::optional<terminal::LoopRunRecord>, std::string>> LoopsService::load_loop_run(
    std::string id) {
  // The store takes a string_view, which here points into the id owned by the job and so stays
  // valid throughout the call.
  return storage::on_database(database_,
                              [id = std::move(id)](Database& database) { return read_loop_run_state(database, id); });
}

boost::asio::awaitable<Result<std::vector<terminal::LoopRunRecord>, std::string>> LoopsService::list_loop_runs(
    std::optional<std::string> project_path) {
  return storage::on_database(database_, [project_path = std::move(project_path)](Database& database) {
    // The optional string converts to an optional view of the captured text; an absent path stays
    // absent and lists every project.
    return query_loop_run_states(database, project_path);
  });
}

boost::asio::awaitable<Result<void, std::string>> LoopsService::delete_loop_run(std::string id) {
  return storage::on_database(database_,
                              [id = std::move(id)](Database& database) { return remove_loop_run_state(database, id); });
}

// Loop metrics.

Result<void, std::string> LoopsService::record_event(const std::optional<std::filesystem::path>& data_dir,
                                                     const LoopEventReport& report) {
  // Recording is several steps: make the key if there is none, look up the previous week, insert.
  // The lock keeps two calls on this service from each making a key, or from each seeing the old
  // week and both adding a session_returned. The settings file is read under the lock too.
  const std::lock_guard metrics(metrics_mutex_);
  return record_loop_event(database_, data_dir, report);
}

Result<std::vector<terminal::LoopEventRow>, std::string> LoopsService::list_events() {
  // Waits for a recording in progress, so that the list does not show a session_returned without
  // the project_opened that follows it.
  const std::lock_guard metrics(metrics_mutex_);
  return list_loop_events(database_);
}

Result<std::uint32_t, std::string> LoopsService::export_events(const std::filesystem::path& dest_path) {
  // Held until the file is written, so two exports through this service cannot mix their output in
  // one file. Recording waits for that long as well.
  const std::lock_guard metrics(metrics_mutex_);
  return export_loop_events(database_, dest_path);
}

// Deva-duzid states.

boost::asio::awaitable<Result<void, std::string>> LoopsService::save_self_drive(std::string project_path,
                                                                                std::string data_json) {
  // The document is passed on as plain text: unlike a loop run, it is neither parsed nor compared
  // with the project path here.
  return storage::on_database(
      database_, [project_path = std::move(project_path), data_json = std::move(data_json)](Database& database) {
        return prefixed(terminal::upsert_self_drive_run(database, project_path, data_json),
                        "Failed to save Deva-Duzid state: ");
      });
}

boost::asio::awaitable<Result<std::optional<std::string>, std::string>> LoopsService::load_self_drive(
    std::string project_path) {
  // The prefix is added to errors only; an empty optional goes through unchanged as a success.
  return storage::on_database(database_, [project_path = std::move(project_path)](Database& database) {
    return prefixed(terminal::get_self_drive_data(database, project_path), "Failed to load Deva-Duzid state: ");
  });
}

boost::asio::awaitable<Result<json::Value, std::string>> LoopsService::list_self_drive() {
  // The return type is spelled out because the early return inside QZ_TRY and the final value have
  // different types, which a lambda could not deduce.
  return storage::on_database(database_, [](Database& database) -> Result<json::Value, std::string> {
    QZ_TRY(auto rows, prefixed(terminal::list_self_drive_runs(database), "Failed to list Deva-Duzid states: "));
    json::Array states;
    states.reserve(rows.size());
    // Bound by non-const reference so that both texts can be moved out of the rows, which are not
    // used again. The stored document becomes a JSON string in "dataJson", not a nested object, so
    // the receiver has to parse it.
    for (auto& [project_path, data_json] : rows) {
      json::Object item;
      item.insert_or_assign("projectPath", json::Value(std::move(project_path)));
      item.insert_or_assign("dataJson", json::Value(std::move(data_json)));
      states.emplace_back(std::move(item));
    }
    return json::Value(std::move(states));
  });
}

boost::asio::awaitable<Result<void, std::string>> LoopsService::delete_self_drive(std::string project_path) {
  return storage::on_database(
      database_, [project_path = std::move(project_path)](Database& database) -> Result<void, std::string> {
        // Returns from the job on failure, so the log line below is written only after a delete
        // that succeeded.
        QZ_TRY_VOID(
            prefixed(terminal::delete_self_drive_run(database, project_path), "Failed to delete Deva-Duzid state: "));
        QZ_LOG_INFO(kSelfDriveTarget, "Deleted Deva-Duzid run state for {}", project_path);
        return {};
      });
}

// Observations.

boost::asio::awaitable<Result<void, std::string>> LoopsService::save_observation(
    terminal::RirudUviObservationRow observation) {
  return storage::on_database(database_, [observation = std::move(observation)](Database& database) {
    return prefixed(terminal::save_rirud_uvi_observation(database, observation), "Failed to save observation: ");
  });
}

boost::asio::awaitable<Result<std::vector<terminal::RirudUviObservationRow>, std::string>>
LoopsService::load_observations(std::string project_path) {
  // The path is used as given: a blank one is not refused here, unlike in the listing of loop
  // runs.
  return storage::on_database(database_, [project_path = std::move(project_path)](Database& database) {
    return prefixed(terminal::list_rirud_uvi_observations(database, project_path), "Failed to load observations: ");
  });
}

boost::asio::awaitable<Result<void, std::string>> LoopsService::delete_observation(std::string id) {
  // Deletes by the observation's own id, while loading goes by project path.
  return storage::on_database(database_, [id = std::move(id)](Database& database) {
    return prefixed(terminal::delete_rirud_uvi_observation(database, id), "Failed to delete observation: ");
  });
}

}  // namespace qz::terminal
