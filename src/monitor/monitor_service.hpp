#pragma once
// MonitorService: what the monitor commands call, one service registered
// among the managed state objects and built on the open main database.
//
// The monitor folder: records, fingerprints, error-line grouping and the log
// sources (file, Render, command); the sealed source secrets; the
// configuration save and delete; the scan, triage and statistics; the
// environment health checks, auto-discovery, the repository probe on the
// `git/` runner and the Render service listing; `telemetry/`: the loopback
// OTLP receiver on `platform/loopback` with its own loop thread, the protobuf
// and JSON decoders, the span mapping, the per-project telemetry tokens
// sealed in the monitor secret store, the set-up files with the record of the
// port each names (`setup_port_record`) and the span listing; `store/`: the
// monitor's tables and their SQL (configurations and sources, findings and
// watermarks, runs and source health, telemetry spans, the retention sweeps
// the start-up runs); `telemetry_flows`: the telemetry bootstrap of a new
// project, shared with the scaffold.
//
// What the service keeps between calls: the projects being scanned (a scan of
// a project already being scanned is refused) and the port the telemetry
// receiver listens on (read by the set-up command, the save's telemetry
// bootstrap and the scaffold's). Each is reachable only under its own
// blocking lock, held for one look-up, insertion or removal with nothing
// taken inside it, so the service needs no strand: its flows run side by side
// and meet only in the database and in the locks of the engine they call
// (the repository mutation guard, the secret store, the set-up port record).
//
// Database work runs on the blocking pool; a job that does not complete
// answers "The database task could not be completed: ..." (a scan "scan task
// failed: ...", the probes their own prefixes).

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/sync/guarded.hpp"
#include "monitor/autodiscovery.hpp"
#include "monitor/health_checks.hpp"
#include "monitor/monitor_records.hpp"
#include "monitor/render_services.hpp"
#include "monitor/repository_probe.hpp"
#include "monitor/store/monitor_telemetry.hpp"
#include "monitor/telemetry/telemetry_receiver.hpp"
#include "monitor/telemetry/telemetry_setup.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::storage {
class Database;
}

namespace qz::monitor {

inline constexpr const char* kMonitorScanProgressEvent = "monitor-scan-progress";

class MonitorService {
 public:
  explicit MonitorService(storage::Database& database);
  MonitorService(const MonitorService&) = delete;
  MonitorService& operator=(const MonitorService&) = delete;

  // Configurations. The save is held under the repository guard of the
  // project; a saved configuration gets the project's missing telemetry
  // set-up files (a failure there is only logged).
  boost::asio::awaitable<Result<MonitorConfigWithSources, std::string>> save_config(MonitorSaveRequest request);
  boost::asio::awaitable<Result<void, std::string>> delete_config(std::string project_path);
  boost::asio::awaitable<Result<std::vector<MonitorConfigWithSources>, std::string>> list_configs();

  // One scan of the project, with its progress events on `app`; "scan
  // already running" while another scan of the same project runs.
  boost::asio::awaitable<Result<monitor::MonitorRunRow, std::string>> run_scan(shell::ApplicationHandle app,
                                                                               std::string project_path,
                                                                               std::string trigger);

  // Findings, runs and statistics.
  boost::asio::awaitable<Result<std::vector<monitor::MonitorFindingRow>, std::string>> list_findings(
      monitor::MonitorFindingFilter filter);
  boost::asio::awaitable<Result<std::uint64_t, std::string>> count_open_findings(
      std::optional<std::string> project_path);
  boost::asio::awaitable<Result<monitor::MonitorFindingRow, std::string>> update_finding_status(
      std::string id, std::string status, std::optional<std::string> diagnosis,
      std::optional<std::string> session_id, std::optional<std::string> fix_branch);
  boost::asio::awaitable<Result<std::vector<monitor::MonitorRunRow>, std::string>> list_runs(
      std::optional<std::string> project_path, std::optional<std::int64_t> since, std::optional<std::int64_t> until,
      std::optional<std::uint32_t> limit);
  boost::asio::awaitable<Result<MonitorStats, std::string>> compute_stats(std::optional<std::string> project_path,
                                                                          std::optional<std::int64_t> since,
                                                                          std::optional<std::int64_t> until);

  // The monitor view's read-only probes, each on the blocking pool.
  boost::asio::awaitable<Result<std::vector<SourceHealthResult>, std::string>> run_health_checks(
      std::string project_path);
  // The Render lookup (a key that is not blank after trimming) is waited for
  // at most 15 seconds; its failures become a warning of the result.
  boost::asio::awaitable<Result<AutodiscoverResult, std::string>> autodiscover(
      std::string project_path, std::optional<std::string> render_api_key);
  boost::asio::awaitable<Result<GitCheckResult, std::string>> check_repository(std::string project_path);
  // The key is sent exactly as given.
  boost::asio::awaitable<Result<std::vector<RenderService>, std::string>> test_render_key(std::string api_key);

  // Starts the receiver on the main database and the telemetry tokens of the
  // data folder, and records its port where the set-up command reads it. When
  // 4318 is taken it tries the port the set-up files were last written with;
  // when it ends on a port that recorded set-up files do not name, the log
  // names those files. Its failure is logged; the receiver then stays off for
  // this run. The caller keeps the receiver, and the service, alive while it
  // serves.
  std::unique_ptr<telemetry::TelemetryReceiver> start_telemetry_receiver();
  // The receiver's port once it listens.
  [[nodiscard]] std::optional<std::uint16_t> telemetry_port() const;

  // The set-up command. With `enable` the files are written under the
  // repository mutation guard, and `.quillarbor/` is kept out of git, since
  // telemetry.env holds the project's token.
  boost::asio::awaitable<Result<telemetry::TelemetrySetup, std::string>> set_up_telemetry(
      std::string project_path, std::optional<std::string> environment, bool enable);
  // Spans of the project (or of every project) started within [since,
  // until]; blocking.
  Result<std::vector<monitor::TelemetrySpanRow>, std::string> list_telemetry_spans(
      const std::optional<std::string>& project_path, std::int64_t since, std::int64_t until,
      std::optional<std::uint32_t> limit);

 private:
  // The projects being scanned.
  struct ScansInFlight {
    std::mutex mutex;
    std::set<std::string> paths;
  };
  class ScanClaim;

  storage::Database& database_;
  ScansInFlight scans_;
  mutable sync::Guarded<std::optional<std::uint16_t>> telemetry_port_;
};

}  // namespace qz::monitor
