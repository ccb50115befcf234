#pragma once
// The monitor commands' two flows that do more than one database call: the
// save, held under the repository guard of the project, and the scan, run on
// the blocking pool with its progress events.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/app_state.hpp"
#include "core/result.hpp"
#include "monitor/monitor_records.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::session_flows {

inline constexpr const char* kMonitorScanProgressEvent = "monitor-scan-progress";

boost::asio::awaitable<Result<monitor::MonitorConfigWithSources, std::string>> save_monitor(
    agents::AppState& state, monitor::MonitorSaveRequest request);

boost::asio::awaitable<Result<void, std::string>> delete_monitor(agents::AppState& state, std::string project_path);

boost::asio::awaitable<Result<storage::MonitorRunRow, std::string>> scan_monitor(shell::ApplicationHandle app,
                                                                                 agents::AppState& state,
                                                                                 std::string project_path,
                                                                                 std::string trigger);

}  // namespace qz::session_flows
