/*
 * Coroutine front ends that move the blocking monitor work onto the pool. Each flow takes the
 * shared database and the data directory first, packs all it needs into a job by value, awaits the
 * job, and then unpacks two layers of failure: the task's own and that of the work inside it.
 * Saving additionally waits for the repository guard and writes telemetry files afterwards.
 * `state` is held by reference, so it must outlive the coroutine.
 */
#include "monitor/monitor_flows.hpp"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "agents/approval/approval_broker.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/clock.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "monitor/monitor_config.hpp"
#include "monitor/monitor_scan.hpp"
#include "monitor/monitor_secrets.hpp"
#include "monitor/monitor_triage.hpp"
#include "monitor/telemetry_flows.hpp"
#include "storage/database.hpp"

namespace qz::session_flows {
namespace {

constexpr std::string_view kLogTarget = "quillarbor_lib::commands::monitor";

// Returns a shared owner rather than a reference, so the database stays alive while a pool job
// still uses it.
Result<std::shared_ptr<storage::Database>, std::string> main_database(agents::AppState& state) {
  if (state.database == nullptr) return fail(std::string("Database error: the main database is not open"));
  return state.database;
}

}  // namespace

// Holds the repository guard over both the save and the telemetry files, so other work that takes
// the same guard does not run between them.
boost::asio::awaitable<Result<monitor::MonitorConfigWithSources, std::string>> save_monitor(
    agents::AppState& state, monitor::MonitorSaveRequest request) {
  QZ_CO_TRY(auto database, main_database(state));
  std::vector<std::string> repositories{request.config.project_path};
  QZ_CO_TRY(auto guard,
            co_await merge_integration::await_repository_mutation_guard(database.get(), std::move(repositories)));
  QZ_CO_TRY(auto data_dir, monitor::monitor_data_dir());
  // Copied before `request` is moved into the job, because the telemetry step and its log line
  // still need the path.
  const std::string project_path = request.config.project_path;
  // `now` is read when the job is created, not when a pool thread picks it up, so waiting in the
  // queue does not shift the saved timestamps.
  auto job = [database, store = data_dir / monitor::kMonitorSecretsFileName, request = std::move(request),
              now = time::unix_seconds()]() { return monitor::save_monitor_config(*database, store, request, now); };
  auto saved = co_await rt::run_blocking(std::move(job));
  if (!saved.has_value()) co_return fail("The database task could not be completed: " + saved.error().display());
  // A refused or failed save skips the telemetry step and is returned as it is at the end.
  if (saved->has_value()) {
    // Without an approval broker there is no port, and the bootstrap is called with an empty
    // optional.
    const auto port = state.approval_broker ? state.approval_broker->telemetry_port() : std::nullopt;
    auto bootstrap = [project_path, port, store = data_dir / monitor::kMonitorSecretsFileName]() {
      return bootstrap_telemetry_files(project_path, port, store);
    };
    auto written = co_await rt::run_blocking(std::move(bootstrap));
    // Folds a failed task and a failed bootstrap into one text. It is only logged: the monitor is
    // already saved, so the caller still gets success.
    const std::string failure = !written.has_value() ? written.error().display()
                                : !written->has_value() ? written->error()
                                                        : std::string();
    if (!failure.empty()) {
      QZ_LOG_WARN(kLogTarget, "[monitor] telemetry bootstrap skipped for {}: {}", project_path, failure);
    }
  }
  // Released only once the telemetry files are done, and before the result goes back to the
  // caller.
  guard.reset();
  co_return std::move(*saved);
}

boost::asio::awaitable<Result<void, std::string>> delete_monitor(agents::AppState& state, std::string project_path) {
  QZ_CO_TRY(auto database, main_database(state));
  QZ_CO_TRY(auto data_dir, monitor::monitor_data_dir());
  // Captures the shared pointer and its own copies of the paths, as the job runs on another
  // thread.
  auto job = [database, store = data_dir / monitor::kMonitorSecretsFileName, project_path = std::move(project_path)]() {
    return monitor::remove_monitor_config(*database, store, project_path);
  };
  auto removed = co_await rt::run_blocking(std::move(job));
  if (!removed.has_value()) co_return fail("The database task could not be completed: " + removed.error().display());
  co_return std::move(*removed);
}

// Supplies the scan with its outside dependencies (transport, sleep, clock, progress and triage)
// through a ScanContext that is built on the pool thread.
boost::asio::awaitable<Result<storage::MonitorRunRow, std::string>> scan_monitor(shell::ApplicationHandle app,
                                                                                 agents::AppState& state,
                                                                                 std::string project_path,
                                                                                 std::string trigger) {
  QZ_CO_TRY(auto database, main_database(state));
  QZ_CO_TRY(auto data_dir, monitor::monitor_data_dir());
  auto job = [app, database, store = data_dir / monitor::kMonitorSecretsFileName,
              project_path = std::move(project_path), trigger = std::move(trigger)]() {
    // The context keeps only a pointer to this local, which is valid because run_monitor_scan
    // returns before the lambda ends.
    const http::CurlJsonGetTransport transport;
    monitor::ScanContext context;
    context.transport = &transport;
    // Blocks the pool thread for the delay, not the coroutine's executor.
    context.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
    context.report_progress = [app](const monitor::ScanProgress& progress) {
      app.emit(kMonitorScanProgressEvent, progress);
    };
    context.triage = monitor::build_triage_function();
    // One fixed time for the scan as a whole, taken when the job starts; `now` below reads the
    // clock afresh at each call.
    context.scan_time = time::unix_seconds();
    context.now = [] { return time::unix_seconds(); };
    return monitor::run_monitor_scan(*database, store, project_path, trigger, context);
  };
  auto run = co_await rt::run_blocking(std::move(job));
  // This covers only a task that did not complete; an error from the scan itself is passed on
  // unchanged below.
  if (!run.has_value()) co_return fail("scan task failed: " + run.error().display());
  co_return std::move(*run);
}

}  // namespace qz::session_flows
