/*
 * Probes each source of a project's stored monitor configuration that has an address to call, one
 * blocking request at a time. The sources come from the database, each answer becomes a result for
 * the caller and a row in the health table, and the results keep the order in which the sources
 * were read. A source that fails to answer does not stop the loop; only a missing or unreadable
 * configuration ends the call with an error.
 */
#include "monitor/health_checks.hpp"

#include <fmt/core.h>

#include "core/ids/ids.hpp"
#include "monitor/store/monitor_configs.hpp"
#include "monitor/store/monitor_runs.hpp"
#include "storage/database.hpp"

namespace qz::monitor {

Result<std::vector<SourceHealthResult>, std::string> run_source_health_checks(
    storage::Database& database, std::string_view project_path, const http::JsonGetTransport& transport,
    std::int64_t now, std::chrono::milliseconds timeout) {
  auto loaded = monitor::get_monitor_config(database, project_path);
  if (!loaded) return fail(loaded.error().display());
  if (!loaded->has_value()) return fail(fmt::format("project {} is not monitored", project_path));
  std::vector<SourceHealthResult> results;
  for (const auto& source : (*loaded)->sources) {
    if (source.env_url.empty()) continue;
    // The steady clock keeps the measured latency free of wall-clock changes; `now` serves only as
    // the row's timestamp.
    const auto started = std::chrono::steady_clock::now();
    auto answer = transport.get_json(source.env_url, std::nullopt, timeout);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // Redirect statuses count as healthy: 302 gives ok, 404 does not. Without an answer the status
    // stays 0, so the row's message below reads "HTTP 0".
    SourceHealthResult result{.source_id = source.id,
                              .env_url = source.env_url,
                              .ok = answer.has_value() && answer->status >= 200 && answer->status <= 399,
                              .http_status = answer.has_value() ? answer->status : std::uint16_t{0},
                              .latency_ms = elapsed.count()};
    const monitor::MonitorSourceHealthRow row{.id = ids::new_uuid_v4(),
                                              .run_id = "healthcheck",
                                              .source_id = source.id,
                                              .checked_at = now,
                                              .ok = result.ok,
                                              .message = result.ok ? "" : fmt::format("HTTP {}", result.http_status),
                                              .events = 0,
                                              .latency_ms = result.latency_ms};
    (void)monitor::insert_monitor_source_health(database, row);
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace qz::monitor
