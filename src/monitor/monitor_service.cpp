/*
 * Carries the monitor commands from the interface to blocking work and back. Most methods pack
 * their arguments into a job, run it on the blocking pool or as a database job, and await it. A
 * pool job's answer has two layers: the outer one fails when the job itself did not complete, the
 * inner one is the work's own result. Jobs refer to the service's database, so the service must
 * outlive them. Shared state is the set of scans in flight and the telemetry port, which
 * start_telemetry_receiver sets and which save_config and set_up_telemetry read.
 */
#include "monitor/monitor_service.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "composer/attachment_store.hpp"
#include "core/displayed_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "monitor/monitor_config.hpp"
#include "monitor/monitor_scan.hpp"
#include "monitor/monitor_secrets.hpp"
#include "monitor/monitor_stats.hpp"
#include "monitor/monitor_triage.hpp"
#include "monitor/quoted_text.hpp"
#include "monitor/render_source.hpp"
#include "monitor/store/monitor_configs.hpp"
#include "monitor/store/monitor_findings.hpp"
#include "monitor/store/monitor_runs.hpp"
#include "monitor/telemetry/setup_port_record.hpp"
#include "monitor/telemetry/span_listing.hpp"
#include "monitor/telemetry/telemetry_project.hpp"
#include "monitor/telemetry/telemetry_tokens.hpp"
#include "monitor/telemetry_flows.hpp"
#include "platform/http/json_get.hpp"
#include "storage/database.hpp"
#include "storage/database_job.hpp"

namespace qz::monitor {
namespace {

constexpr std::string_view kServiceLogTarget = "quillarbor_lib::commands::monitor";
constexpr std::string_view kServiceSetupLogTarget = "quillarbor_lib";

// The error_code overload reports instead of throwing, so a missing path, a plain file and a path
// that cannot be examined all end in the same message.
Result<void, std::string> require_project_directory(const std::string& project_path) {
  std::error_code error;
  if (std::filesystem::is_directory(project_path, error)) return {};
  return fail("projectPath: " + quoted_value(project_path) + " is not a directory");
}

// Shared ownership lets the listing keep the transport alive for as long as it holds the pointer,
// independent of the caller.
std::shared_ptr<const http::JsonGetTransport> default_render_transport() {
  return std::make_shared<http::CurlJsonGetTransport>();
}

boost::asio::awaitable<Result<std::vector<RenderService>, std::string>> bounded_render_service_listing(std::string api_key) {
  // The lambda is mutable so that the key can be moved out of its capture instead of copied; the
  // job can therefore run only once.
  auto job = [api_key = std::move(api_key)]() mutable {
    return list_render_services_within(std::move(api_key), render_api_base(), default_render_transport());
  };
  auto listed = co_await rt::run_blocking(std::move(job));
  if (!listed.has_value()) co_return fail("Render task failed: " + listed.error().display());
  co_return std::move(*listed);
}

// An application reads its endpoint from these files: one that names
// another port sends its spans and token to whoever holds that port.
void log_outdated_telemetry_setup_files(const std::filesystem::path& record, std::uint16_t port) {
  const auto outdated = telemetry::outdated_setup_files(record, port);
  // Nothing is logged when no file names another port. Otherwise the files are joined into one
  // warning, as in "a (port 5001), b (port 5002)"; the files themselves are left as they are.
  if (outdated.empty()) return;
  std::string files;
  for (const auto& file : outdated) {
    if (!files.empty()) files += ", ";
    files += file.path + " (port " + std::to_string(file.port) + ")";
  }
  QZ_LOG_WARN(kServiceSetupLogTarget,
              "[setup] OTLP telemetry receiver moved to port {}; these set-up files still name another port until "
              "the telemetry set-up of their project is run again: {}",
              port, files);
}

}  // namespace

// Holds the project's place among the scans in flight until the scan returns.
class MonitorService::ScanClaim {
 public:
  ScanClaim(ScansInFlight& scans, std::string path) : scans_(scans), path_(std::move(path)) {
    std::lock_guard lock(scans_.mutex);
    // insert reports false when the path is already present, which is how a second scan of the
    // same project is noticed. The mutex is held for this step only, not during the scan, so other
    // projects can scan meanwhile.
    claimed_ = scans_.paths.insert(path_).second;
  }
  ~ScanClaim() {
    // A refused claim must not erase: the entry belongs to the scan that is still running, and
    // removing it would let a third one start beside it.
    if (!claimed_) return;
    std::lock_guard lock(scans_.mutex);
    scans_.paths.erase(path_);
  }
  // A copy would erase the path in its own destructor and free the place while the original still
  // scans.
  ScanClaim(const ScanClaim&) = delete;
  ScanClaim& operator=(const ScanClaim&) = delete;
  [[nodiscard]] bool claimed() const { return claimed_; }

 private:
  // A reference into the service, which therefore has to outlive the claim.
  ScansInFlight& scans_;
  std::string path_;
  bool claimed_ = false;
};

MonitorService::MonitorService(storage::Database& database) : database_(database) {}

boost::asio::awaitable<Result<MonitorConfigWithSources, std::string>> MonitorService::save_config(
    MonitorSaveRequest request) {
  // The repository's guard is awaited before anything is written and is held through both the save
  // and the telemetry files below.
  std::vector<std::string> repositories{request.config.project_path};
  QZ_CO_TRY(auto guard, co_await merge_integration::await_repository_mutation_guard(&database_, std::move(repositories)));
  QZ_CO_TRY(auto data_dir, monitor_data_dir());
  // Copied before request is moved into the job, because the telemetry step and its warning still
  // need the path.
  const std::string project_path = request.config.project_path;
  // The time is taken when the job is built, so waiting for a pool thread does not shift it.
  auto job = [&database = database_, store = data_dir / kMonitorSecretsFileName, request = std::move(request),
              now = time::unix_seconds()]() { return save_monitor_config(database, store, request, now); };
  auto saved = co_await rt::run_blocking(std::move(job));
  if (!saved.has_value()) co_return fail("The database task could not be completed: " + saved.error().display());
  // Telemetry files are written only once the configuration is saved. They get the receiver's
  // current port, which may be absent when no receiver was started.
  if (saved->has_value()) {
    const auto port = telemetry_port();
    auto bootstrap = [project_path, port, store = data_dir / kMonitorSecretsFileName]() {
      return bootstrap_telemetry_files(project_path, port, store);
    };
    auto written = co_await rt::run_blocking(std::move(bootstrap));
    // Folds both layers into one text: a job that did not complete, then an error of the bootstrap
    // itself, otherwise empty.
    const std::string failure = !written.has_value() ? written.error().display()
                                : !written->has_value() ? written->error()
                                                        : std::string();
    // The configuration is already stored at this point, so a failure here is logged and the
    // caller still gets the saved result.
    if (!failure.empty()) {
      QZ_LOG_WARN(kServiceLogTarget, "[monitor] telemetry bootstrap skipped for {}: {}", project_path, failure);
    }
  }
  guard.reset();
  co_return std::move(*saved);
}

boost::asio::awaitable<Result<void, std::string>> MonitorService::delete_config(std::string project_path) {
  QZ_CO_TRY(auto data_dir, monitor_data_dir());
  // The job gets the secret store as well as the database, since deleting a configuration also
  // changes the store.
  auto job = [&database = database_, store = data_dir / kMonitorSecretsFileName,
              project_path = std::move(project_path)]() { return remove_monitor_config(database, store, project_path); };
  auto removed = co_await rt::run_blocking(std::move(job));
  if (!removed.has_value()) co_return fail("The database task could not be completed: " + removed.error().display());
  co_return std::move(*removed);
}

boost::asio::awaitable<Result<std::vector<MonitorConfigWithSources>, std::string>> MonitorService::list_configs() {
  // No coroutine of its own: the awaitable of the database job is passed straight on, and
  // displayed turns the database's error into text.
  return storage::on_database(database_, [](storage::Database& database) {
    return displayed(monitor::list_all_monitor_configs(database));
  });
}

boost::asio::awaitable<Result<monitor::MonitorRunRow, std::string>> MonitorService::run_scan(
    shell::ApplicationHandle app, std::string project_path, std::string trigger) {
  QZ_CO_TRY(auto data_dir, monitor_data_dir());
  // Captures this, since the job uses the scan set, the database and the triage function; the
  // service must stay alive until the job ends.
  auto job = [this, app, store = data_dir / kMonitorSecretsFileName, project_path = std::move(project_path),
              trigger = std::move(trigger)]() -> Result<monitor::MonitorRunRow, std::string> {
    // The claim is a local of the pool job, not of the coroutine, so the place is held exactly
    // while the scan works and is given back on every way out, including an exception.
    ScanClaim claim(scans_, project_path);
    if (!claim.claimed()) return fail(std::string("scan already running"));
    // Declared before the context, which keeps a plain pointer to it; it has to live until
    // run_monitor_scan returns.
    const http::CurlJsonGetTransport transport;
    ScanContext context;
    context.transport = &transport;
    // Blocks the pool's thread while a rate-limited source waits, not the thread that awaits the
    // scan.
    context.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
    context.report_progress = [app](const ScanProgress& progress) { app.emit(kMonitorScanProgressEvent, progress); };
    context.triage = build_triage_function();
    // Fixed once for the whole scan, while now below is asked anew at each call: a scan begun at
    // 1000 that ends at 1042 stores 1000 as its start and seen time and 1042 as its finish.
    context.scan_time = time::unix_seconds();
    context.now = [] { return time::unix_seconds(); };
    return run_monitor_scan(database_, store, project_path, trigger, context);
  };
  auto run = co_await rt::run_blocking(std::move(job));
  if (!run.has_value()) co_return fail("scan task failed: " + run.error().display());
  co_return std::move(*run);
}

boost::asio::awaitable<Result<std::vector<monitor::MonitorFindingRow>, std::string>> MonitorService::list_findings(
    monitor::MonitorFindingFilter filter) {
  // The filter is moved into the lambda because the job may run after this method has returned,
  // when the parameter is gone.
  return storage::on_database(database_, [filter = std::move(filter)](storage::Database& database) {
    return displayed(monitor::list_monitor_findings(database, filter));
  });
}

boost::asio::awaitable<Result<std::uint64_t, std::string>> MonitorService::count_open_findings(
    std::optional<std::string> project_path) {
  return storage::on_database(database_, [project_path = std::move(project_path)](storage::Database& database) {
    return displayed(monitor::count_open_findings(database, project_path));
  });
}

boost::asio::awaitable<Result<monitor::MonitorFindingRow, std::string>> MonitorService::update_finding_status(
    std::string id, std::string status, std::optional<std::string> diagnosis, std::optional<std::string> session_id,
    std::optional<std::string> fix_branch) {
  // All arguments are owned by the lambda, and now is the moment of the request rather than of the
  // database's turn.
  return storage::on_database(database_, [id = std::move(id), status = std::move(status), diagnosis = std::move(diagnosis),
                                 session_id = std::move(session_id), fix_branch = std::move(fix_branch),
                                 now = time::unix_seconds()](storage::Database& database) {
    return displayed(
        monitor::update_monitor_finding_status(database, id, status, diagnosis, session_id, fix_branch, now));
  });
}

boost::asio::awaitable<Result<std::vector<monitor::MonitorRunRow>, std::string>> MonitorService::list_runs(
    std::optional<std::string> project_path, std::optional<std::int64_t> since, std::optional<std::int64_t> until,
    std::optional<std::uint32_t> limit) {
  return storage::on_database(database_,
                     [project_path = std::move(project_path), since, until, limit](storage::Database& database) {
                       return displayed(monitor::list_monitor_runs(database, project_path, since, until, limit));
                     });
}

boost::asio::awaitable<Result<MonitorStats, std::string>> MonitorService::compute_stats(
    std::optional<std::string> project_path, std::optional<std::int64_t> since, std::optional<std::int64_t> until) {
  return storage::on_database(database_, [project_path = std::move(project_path), since, until](storage::Database& database) {
    return displayed(compute_monitor_stats(database, project_path, since, until));
  });
}

boost::asio::awaitable<Result<std::vector<SourceHealthResult>, std::string>> MonitorService::run_health_checks(
    std::string project_path) {
  // Takes no ScanClaim, so it can run while a scan of the same project does. The transport lives
  // on the job's stack for the length of the checks, and the time is read once the job runs.
  auto job = [&database = database_, project_path = std::move(project_path)]() {
    const http::CurlJsonGetTransport transport;
    return run_source_health_checks(database, project_path, transport, time::unix_seconds());
  };
  auto checked = co_await rt::run_blocking(std::move(job));
  if (!checked.has_value()) co_return fail("health task failed: " + checked.error().display());
  co_return std::move(*checked);
}

boost::asio::awaitable<Result<AutodiscoverResult, std::string>> MonitorService::autodiscover(
    std::string project_path, std::optional<std::string> render_api_key) {
  // Checked first, so a wrong path is refused before the key is used for a network request.
  QZ_CO_TRY_VOID(require_project_directory(project_path));
  // Stays in its default state when no lookup is made; otherwise it holds either the services
  // found or the error text.
  RenderLookupOutcome render;
  // A missing key and one of only white space both become empty and skip the lookup; " abc " is
  // used as "abc".
  const std::string key(render_api_key ? trim_white_space(*render_api_key) : std::string_view());
  if (!key.empty()) {
    auto listed = co_await bounded_render_service_listing(key);
    if (listed) {
      render = std::move(*listed);
    } else {
      // A failed lookup does not end the discovery: its error travels on as data, and the
      // project's folder is still examined.
      render = std::move(listed).error();
    }
  }
  auto job = [project_path = std::move(project_path), render = std::move(render)]() {
    return discover_monitor_sources(project_path, render);
  };
  auto discovered = co_await rt::run_blocking(std::move(job));
  if (!discovered.has_value()) co_return fail("autodiscover task failed: " + discovered.error().display());
  co_return std::move(*discovered);
}

boost::asio::awaitable<Result<GitCheckResult, std::string>> MonitorService::check_repository(
    std::string project_path) {
  // A path that is not a directory is answered here, without starting a job.
  QZ_CO_TRY_VOID(require_project_directory(project_path));
  auto job = [project_path = std::move(project_path)]() { return check_monitor_repo(project_path); };
  auto checked = co_await rt::run_blocking(std::move(job));
  if (!checked.has_value()) co_return fail("git check task failed: " + checked.error().display());
  co_return std::move(*checked);
}

boost::asio::awaitable<Result<std::vector<RenderService>, std::string>> MonitorService::test_render_key(
    std::string api_key) {
  // Here the lookup is the whole purpose, so its error is the answer, where autodiscover carries
  // it along. The key is passed on without trimming.
  return bounded_render_service_listing(std::move(api_key));
}

// Returns null after logging when the data folder is missing or the receiver cannot start, so the
// caller has to test the pointer. On success the caller owns the receiver. It is no coroutine, so
// the start runs on the calling thread.
std::unique_ptr<telemetry::TelemetryReceiver> MonitorService::start_telemetry_receiver() {
  auto data_dir = monitor_data_dir();
  if (!data_dir) {
    QZ_LOG_ERROR(kServiceSetupLogTarget, "[setup] Failed to start telemetry receiver: {}", data_dir.error());
    return nullptr;
  }
  const std::filesystem::path store = *data_dir / kMonitorSecretsFileName;
  const std::filesystem::path record = telemetry::setup_ports_record(store);
  // Shared because the lambda below is stored in the options and goes on looking up tokens after
  // this function has returned.
  auto tokens = std::make_shared<telemetry::TelemetryTokenBook>(store);
  telemetry::TelemetryReceiverOptions options;
  // An alternative port read from the setup record that lies beside the secret store.
  options.second_choice_port = telemetry::setup_fallback_port(record);
  options.project_of_token = [tokens](std::string_view token) { return tokens->project_of(token); };
  // The receiver's holder keeps the service, and with it the application's
  // state that owns the database, alive while it serves.
  auto receiver = telemetry::TelemetryReceiver::start(database_, std::move(options));
  if (!receiver) {
    QZ_LOG_ERROR(kServiceSetupLogTarget, "[setup] Failed to start telemetry receiver: {}", receiver.error());
    return nullptr;
  }
  // Read from the running receiver, as it may differ from the port first asked for. Once it is
  // stored, telemetry_port() hands it to later saves and set-ups.
  const std::uint16_t port = (*receiver)->port();
  *telemetry_port_.lock() = port;
  QZ_LOG_INFO(kServiceSetupLogTarget, "[setup] OTLP telemetry receiver started on port {}", port);
  log_outdated_telemetry_setup_files(record, port);
  return std::move(*receiver);
}

// The optional is copied out while the temporary lock handle still exists, so the caller gets a
// snapshot that a later start does not change.
std::optional<std::uint16_t> MonitorService::telemetry_port() const { return *telemetry_port_.lock(); }

boost::asio::awaitable<Result<telemetry::TelemetrySetup, std::string>> MonitorService::set_up_telemetry(
    std::string project_path, std::optional<std::string> environment, bool enable) {
  // Taken once at the beginning; the job uses this value even if waiting for the guard takes long.
  const auto port = telemetry_port();
  QZ_CO_TRY(auto data_dir, monitor_data_dir());
  // Stays empty when telemetry is being switched off: only enabling waits for the repository.
  merge_integration::RepositoryMutationGuard guard;
  if (enable) {
    std::vector<std::string> repositories{project_path};
    QZ_CO_TRY(guard, co_await merge_integration::await_repository_mutation_guard(&database_, std::move(repositories)));
  }
  auto job = [project_path = std::move(project_path), environment = std::move(environment), enable, port,
              store = data_dir / kMonitorSecretsFileName]() {
    auto prepared = telemetry::prepare_project_telemetry(project_path, environment, enable, port, store);
    // Runs only after a successful enable, and its outcome does not change the answer, which
    // remains that of the preparation.
    if (prepared && enable) composer::ensure_attachments_gitignored(project_path);
    return prepared;
  };
  auto prepared = co_await rt::run_blocking(std::move(job));
  // Released before either layer is examined, so a failed job frees the repository just as a
  // finished one does.
  guard.reset();
  if (!prepared.has_value()) co_return fail("telemetry setup task failed: " + prepared.error().display());
  co_return std::move(*prepared);
}

// Runs directly on the caller's thread and returns a plain result, unlike the awaitable methods
// above; references are enough for the arguments because nothing outlives the call.
Result<std::vector<monitor::TelemetrySpanRow>, std::string> MonitorService::list_telemetry_spans(
    const std::optional<std::string>& project_path, std::int64_t since, std::int64_t until,
    std::optional<std::uint32_t> limit) {
  return telemetry::list_project_spans(database_, project_path, since, until, limit);
}

}  // namespace qz::monitor
