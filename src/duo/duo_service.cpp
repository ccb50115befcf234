/*
 * Turns the duo commands' calls into awaitables: a database step packs its arguments into a job
 * for `storage::on_database`, and the job calls the matching record or changelog function. These
 * methods are plain functions, not coroutines, so they return the awaitable at once and keep
 * nothing for later themselves. The analyst pass is handed on as it is, since it arranges its own
 * database jobs.
 */
#include "duo/duo_service.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "duo/duo_analysis.hpp"
#include "duo/duo_completion_log.hpp"
#include "settings/settings_store.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::duo {

using storage::Database;

// Only a reference is kept, so the database must outlive the service and the jobs still under way.
DuoService::DuoService(Database& database) : database_(database) {}

boost::asio::awaitable<Result<void, std::string>> DuoService::start_run(DuoRunStart start) {
  // The job owns `start` by move; a capture by reference would dangle, because the parameter ends
  // with this call while the job may run later.
  return storage::on_database(
      database_, [start = std::move(start)](Database& database) { return start_duo_run(database, start); });
}

boost::asio::awaitable<Result<void, std::string>> DuoService::complete_run(std::string id, std::string status,
                                                                           std::optional<std::string> outcome) {
  return storage::on_database(database_, [id = std::move(id), status = std::move(status),
                                          outcome = std::move(outcome)](Database& database) {
    // The view points into the string the job holds, so it lasts for the whole write. An absent
    // outcome stays absent and leaves the stored one alone, while an empty string still goes on as
    // a present outcome.
    return complete_duo_run(database, id, status, outcome ? std::optional<std::string_view>(*outcome) : std::nullopt);
  });
}

boost::asio::awaitable<Result<std::optional<duo::DuoRunRow>, std::string>> DuoService::find_run(std::string id) {
  return storage::on_database(database_,
                              [id = std::move(id)](Database& database) { return find_duo_run(database, id); });
}

boost::asio::awaitable<Result<std::vector<duo::DuoRunRow>, std::string>> DuoService::list_runs(
    std::string project_path) {
  return storage::on_database(database_, [project_path = std::move(project_path)](Database& database) {
    return list_duo_runs(database, project_path);
  });
}

boost::asio::awaitable<Result<std::vector<duo::DuoRunRow>, std::string>> DuoService::recover_interrupted() {
  // Acts on whatever is marked running at that moment, so it belongs before the first new run
  // starts; that run would be paused as well.
  return storage::on_database(database_, [](Database& database) { return recover_interrupted_duo_runs(database); });
}

boost::asio::awaitable<Result<void, std::string>> DuoService::record_event(DuoEventInput event) {
  return storage::on_database(
      database_, [event = std::move(event)](Database& database) { return record_duo_event(database, event); });
}

boost::asio::awaitable<Result<std::vector<duo::DuoEventRow>, std::string>> DuoService::list_events(
    std::string run_id) {
  return storage::on_database(
      database_, [run_id = std::move(run_id)](Database& database) { return list_duo_run_events(database, run_id); });
}

boost::asio::awaitable<Result<void, std::string>> DuoService::record_snapshot(DuoSnapshotInput snapshot) {
  return storage::on_database(database_, [snapshot = std::move(snapshot)](Database& database) {
    return record_duo_snapshot(database, snapshot);
  });
}

boost::asio::awaitable<Result<std::optional<duo::DuoAnalystSnapshotRow>, std::string>> DuoService::latest_snapshot(
    std::string run_id) {
  return storage::on_database(
      database_, [run_id = std::move(run_id)](Database& database) { return latest_duo_snapshot(database, run_id); });
}

boost::asio::awaitable<Result<void, std::string>> DuoService::log_completion(std::string run_id, std::string outcome) {
  return storage::on_database(database_,
                              [run_id = std::move(run_id), outcome = std::move(outcome)](Database& database) {
                                return log_duo_completion(database, run_id, outcome);
                              });
}

boost::asio::awaitable<Result<DuoAnalystReport, std::string>> DuoService::analyze(shell::ApplicationHandle app,
                                                                                  std::string run_id) {
  // Not wrapped in one job, because the wait for the model would then hold a blocking thread. The
  // settings path is worked out at this call, not when the awaitable is awaited.
  return analyze_duo_run(std::move(app), database_, settings::settings_file_path(), std::move(run_id));
}

}  // namespace qz::duo
