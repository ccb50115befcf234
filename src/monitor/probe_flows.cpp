/*
 * Runs the monitor's probes as coroutines that hand their blocking work to the pool and wait for
 * it. Each result has two layers: the outer one tells whether the pool job completed and gets a
 * prefix of its own on failure, the inner one is the probe's own answer and is passed on as it is.
 * Auto-discovery may run two jobs in turn, the Render listing first and then the discovery that
 * takes its outcome.
 */
#include "monitor/probe_flows.hpp"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "monitor/quoted_text.hpp"
#include "monitor/render_source.hpp"
#include "platform/http/json_get.hpp"
#include "storage/database.hpp"

namespace qz::session_flows {

namespace {

// The error_code overload doesn't throw on a file system error; a path that can't be examined is
// refused just like one that is no directory.
Result<void, std::string> require_directory(const std::string& project_path) {
  std::error_code error;
  if (std::filesystem::is_directory(project_path, error)) return {};
  return fail("projectPath: " + monitor::quoted_value(project_path) + " is not a directory");
}

std::shared_ptr<const http::JsonGetTransport> default_transport() {
  return std::make_shared<http::CurlJsonGetTransport>();
}

boost::asio::awaitable<Result<std::vector<monitor::RenderService>, std::string>> bounded_render_listing(
    std::string api_key) {
  // The lambda is mutable because it moves the captured key out, so it can be run only once.
  auto job = [api_key = std::move(api_key)]() mutable {
    return monitor::list_render_services_within(std::move(api_key), monitor::render_api_base(), default_transport());
  };
  auto listed = co_await rt::run_blocking(std::move(job));
  if (!listed.has_value()) co_return fail("Render task failed: " + listed.error().display());
  co_return std::move(*listed);
}

}  // namespace

boost::asio::awaitable<Result<std::vector<monitor::SourceHealthResult>, std::string>> run_monitor_health_checks(
    agents::AppState& state, std::string project_path) {
  // The job captures this shared pointer, which keeps the database alive until the job ends even
  // if the state drops it meanwhile.
  std::shared_ptr<storage::Database> database = state.database;
  if (database == nullptr) co_return fail(std::string("Database error: the main database is not open"));
  auto job = [database, project_path = std::move(project_path)]() {
    const http::CurlJsonGetTransport transport;
    return monitor::run_source_health_checks(*database, project_path, transport, time::unix_seconds());
  };
  auto checked = co_await rt::run_blocking(std::move(job));
  if (!checked.has_value()) co_return fail("health task failed: " + checked.error().display());
  co_return std::move(*checked);
}

boost::asio::awaitable<Result<monitor::AutodiscoverResult, std::string>> autodiscover_monitor(
    std::string project_path, std::optional<std::string> render_api_key) {
  QZ_CO_TRY_VOID(require_directory(project_path));
  monitor::RenderLookupOutcome render;
  // An absent key and one of only white space both end up empty here, which skips the request and
  // leaves the lookup outcome at its default.
  const std::string key(render_api_key ? trim_white_space(*render_api_key) : std::string_view());
  if (!key.empty()) {
    auto listed = co_await bounded_render_listing(key);
    if (listed) {
      render = std::move(*listed);
    } else {
      // The error is kept as the lookup's outcome instead of being returned, so discovery in the
      // project folder still runs.
      render = std::move(listed).error();
    }
  }
  auto job = [project_path = std::move(project_path), render = std::move(render)]() {
    return monitor::discover_monitor_sources(project_path, render);
  };
  auto discovered = co_await rt::run_blocking(std::move(job));
  if (!discovered.has_value()) co_return fail("autodiscover task failed: " + discovered.error().display());
  co_return std::move(*discovered);
}

boost::asio::awaitable<Result<monitor::GitCheckResult, std::string>> check_monitor_repository(
    std::string project_path) {
  QZ_CO_TRY_VOID(require_directory(project_path));
  auto job = [project_path = std::move(project_path)]() { return monitor::check_monitor_repo(project_path); };
  auto checked = co_await rt::run_blocking(std::move(job));
  if (!checked.has_value()) co_return fail("git check task failed: " + checked.error().display());
  co_return std::move(*checked);
}

boost::asio::awaitable<Result<std::vector<monitor::RenderService>, std::string>> test_render_key(
    std::string api_key) {
  // Not a coroutine itself: it hands back the listing's awaitable, whose frame owns the moved key,
  // so nothing here needs to outlive the call.
  return bounded_render_listing(std::move(api_key));
}

}  // namespace qz::session_flows
