#pragma once
// The monitor view's read-only probes, each on the blocking pool: the
// environment health checks, auto-discovery, the repository check and the
// Render key test.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "core/result.hpp"
#include "monitor/autodiscovery.hpp"
#include "monitor/health_checks.hpp"
#include "monitor/render_services.hpp"
#include "monitor/repository_probe.hpp"

namespace qz::session_flows {

boost::asio::awaitable<Result<std::vector<monitor::SourceHealthResult>, std::string>> run_monitor_health_checks(
    agents::AppState& state, std::string project_path);

// The Render lookup (a key that is not blank after trimming) is waited for
// at most 15 seconds; its failures become a warning of the result.
boost::asio::awaitable<Result<monitor::AutodiscoverResult, std::string>> autodiscover_monitor(
    std::string project_path, std::optional<std::string> render_api_key);

boost::asio::awaitable<Result<monitor::GitCheckResult, std::string>> check_monitor_repository(
    std::string project_path);

// The key is sent exactly as given.
boost::asio::awaitable<Result<std::vector<monitor::RenderService>, std::string>> test_render_key(
    std::string api_key);

}  // namespace qz::session_flows
