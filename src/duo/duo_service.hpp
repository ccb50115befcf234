#pragma once
// DuoService: what the duo commands call, one service registered among the
// managed state objects and built on the open main database.
//
// The duo folder: the runs, their restart recovery, events and snapshots with
// the commands' error texts (`duo_records`); the run's line in the primary
// session's changelog (`duo_completion_log`); the analyst pass
// (`duo_analysis`); `analyst/` the prompt, the report model, the reply parsing
// and the per-turn series; `store/duo_runs` the duo tables and their SQL; the
// log target (`duo_log`); the resource directory's user guide (`user_guide`),
// which touches no database: its arm calls it directly.
//
// What the service keeps between calls: nothing but the database it was built
// on, so it needs no lock or strand of its own. Each step is one statement
// under the database's own lock (recovery one per run); the analyst pass reads
// the settings afresh on every call.
//
// Database work runs on the blocking pool; a job that does not complete
// answers "The database task could not be completed: ...". The analyst pass
// awaits the model call on the caller's executor, between its database jobs.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "duo/analyst/analyst_report.hpp"
#include "duo/duo_records.hpp"
#include "duo/store/duo_runs.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::storage {
class Database;
}

namespace qz::duo {

class DuoService {
 public:
  explicit DuoService(storage::Database& database);
  DuoService(const DuoService&) = delete;
  DuoService& operator=(const DuoService&) = delete;

  // Runs.
  boost::asio::awaitable<Result<void, std::string>> start_run(DuoRunStart start);
  boost::asio::awaitable<Result<void, std::string>> complete_run(std::string id, std::string status,
                                                                 std::optional<std::string> outcome);
  boost::asio::awaitable<Result<std::optional<duo::DuoRunRow>, std::string>> find_run(std::string id);
  boost::asio::awaitable<Result<std::vector<duo::DuoRunRow>, std::string>> list_runs(std::string project_path);
  boost::asio::awaitable<Result<std::vector<duo::DuoRunRow>, std::string>> recover_interrupted();

  // Events and analyst snapshots.
  boost::asio::awaitable<Result<void, std::string>> record_event(DuoEventInput event);
  boost::asio::awaitable<Result<std::vector<duo::DuoEventRow>, std::string>> list_events(std::string run_id);
  boost::asio::awaitable<Result<void, std::string>> record_snapshot(DuoSnapshotInput snapshot);
  boost::asio::awaitable<Result<std::optional<duo::DuoAnalystSnapshotRow>, std::string>> latest_snapshot(
      std::string run_id);

  // The run's line in the primary session's changelog.
  boost::asio::awaitable<Result<void, std::string>> log_completion(std::string run_id, std::string outcome);

  // One analyst pass with the settings of the settings file; the snapshot it
  // stores is sent on `app` as "duo:snapshot".
  boost::asio::awaitable<Result<DuoAnalystReport, std::string>> analyze(shell::ApplicationHandle app,
                                                                        std::string run_id);

 private:
  storage::Database& database_;
};

}  // namespace qz::duo
