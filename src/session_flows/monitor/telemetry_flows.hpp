#pragma once
// The telemetry receiver's start and the set-up command, between the shared
// application state and the monitor engine.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "agents/claude_code/session/app_state.hpp"
#include "core/result.hpp"
#include "monitor/telemetry/telemetry_receiver.hpp"
#include "monitor/telemetry/telemetry_setup.hpp"

namespace qz::session_flows {

// Starts the receiver on the main database and the telemetry tokens of the
// data folder, and records its port where the set-up command reads it. Its
// failure is logged; the receiver then stays off for this run.
std::unique_ptr<monitor::telemetry::TelemetryReceiver> start_telemetry_receiver(agents::AppState& state);

boost::asio::awaitable<Result<monitor::telemetry::TelemetrySetup, std::string>> set_up_project_telemetry(
    agents::AppState& state, std::string project_path, std::optional<std::string> environment, bool enable);

}  // namespace qz::session_flows
