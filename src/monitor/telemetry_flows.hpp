#pragma once
// The telemetry receiver's start and the set-up command, between the shared
// application state and the monitor engine.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agents/app_state.hpp"
#include "core/result.hpp"
#include "monitor/telemetry/telemetry_receiver.hpp"
#include "monitor/telemetry/telemetry_setup.hpp"

namespace qz::session_flows {

// Starts the receiver on the main database and the telemetry tokens of the
// data folder, and records its port where the set-up command reads it. When
// 4318 is taken it tries the port the set-up files were last written with;
// when it ends on a port that recorded set-up files do not name, the log
// names those files. Its failure is logged; the receiver then stays off for
// this run.
std::unique_ptr<monitor::telemetry::TelemetryReceiver> start_telemetry_receiver(agents::AppState& state);

// The set-up command. With `enable` the files are written under the
// repository mutation guard, and `.quillarbor/` is kept out of git, since
// telemetry.env holds the project's token.
boost::asio::awaitable<Result<monitor::telemetry::TelemetrySetup, std::string>> set_up_project_telemetry(
    agents::AppState& state, std::string project_path, std::optional<std::string> environment, bool enable);

// The bootstrap of a newly monitored or newly created project (blocking):
// the missing set-up files, then the ignore line that keeps the token they
// hold out of git.
Result<void, std::string> bootstrap_telemetry_files(const std::string& project_path,
                                                    std::optional<std::uint16_t> receiver_port,
                                                    const std::filesystem::path& secrets_store);

}  // namespace qz::session_flows
