#pragma once
// LoopsService: what the loop commands call, one service registered among the
// managed state objects and built on the open main database: the loop-run
// states, the opt-in loop-metrics log, the deva-duzid states and the
// observations.
//
// The loops folder: the loop-run store's checks (`loop_run_store`), the
// workspace build signature (`build_signature`, which needs no database and
// is called without the service), the loop-metrics key, project hash and ISO
// week (`loop_metrics_identity`), the loop-event log and its export
// (`loop_event_log`); `store/`: the loop-run, loop-event, deva-duzid and
// observation records (`loop_runs`, `loop_events` with `loop_event_kind`,
// `self_drive_runs`, `observations`).
//
// What the service keeps between calls: nothing but the database. Every
// record lives in the main database, whose own lock each operation takes
// alone.
//
// The asynchronous calls run their one database operation on the blocking
// pool; a job that does not complete answers "The database task could not be
// completed: ...". The loop-metrics calls are blocking (the key file, the
// export): their commands already run on the blocking pool and call them in
// place, one at a time under the service's metrics lock, so that a burst of
// reports makes the key once and reads each project's previous week after
// the last report's write.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "terminal/loops/loop_event_log.hpp"
#include "terminal/loops/store/loop_events.hpp"
#include "terminal/loops/store/loop_runs.hpp"
#include "terminal/loops/store/observations.hpp"

namespace qz::storage {
class Database;
}

namespace qz::terminal {

class LoopsService {
 public:
  explicit LoopsService(storage::Database& database);
  LoopsService(const LoopsService&) = delete;
  LoopsService& operator=(const LoopsService&) = delete;

  // Loop runs, checked as loop_run_store says.
  boost::asio::awaitable<Result<void, std::string>> save_loop_run(terminal::LoopRunRecord run);
  boost::asio::awaitable<Result<std::optional<terminal::LoopRunRecord>, std::string>> load_loop_run(std::string id);
  boost::asio::awaitable<Result<std::vector<terminal::LoopRunRecord>, std::string>> list_loop_runs(
      std::optional<std::string> project_path);
  boost::asio::awaitable<Result<void, std::string>> delete_loop_run(std::string id);

  // The loop-metrics log (blocking). `data_dir` holds the key.
  Result<void, std::string> record_event(const std::optional<std::filesystem::path>& data_dir,
                                         const LoopEventReport& report);
  Result<std::vector<terminal::LoopEventRow>, std::string> list_events();
  Result<std::uint32_t, std::string> export_events(const std::filesystem::path& dest_path);

  // Deva-duzid states, one document per project. The list is an array of
  // {projectPath, dataJson}, most recently saved first.
  boost::asio::awaitable<Result<void, std::string>> save_self_drive(std::string project_path, std::string data_json);
  boost::asio::awaitable<Result<std::optional<std::string>, std::string>> load_self_drive(std::string project_path);
  boost::asio::awaitable<Result<json::Value, std::string>> list_self_drive();
  boost::asio::awaitable<Result<void, std::string>> delete_self_drive(std::string project_path);

  // Observations.
  boost::asio::awaitable<Result<void, std::string>> save_observation(terminal::RirudUviObservationRow observation);
  boost::asio::awaitable<Result<std::vector<terminal::RirudUviObservationRow>, std::string>> load_observations(
      std::string project_path);
  boost::asio::awaitable<Result<void, std::string>> delete_observation(std::string id);

 private:
  storage::Database& database_;
  std::mutex metrics_mutex_;
};

}  // namespace qz::terminal
