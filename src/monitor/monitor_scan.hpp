#pragma once
// One scan of a monitored project: every enabled source read once from its
// watermark, its error lines grouped into findings and written with the new
// watermarks in one transaction per source, one health row per source, and
// the run record with its counters and report. Blocking: runs on the
// blocking pool.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "monitor/monitor_records.hpp"
#include "monitor/render_source.hpp"
#include "platform/http/json_get.hpp"

namespace qz::storage {
class Database;
}

namespace qz::monitor {

struct ScanContext {
  // The HTTP GET of hosted log sources; without one they fail as unreachable.
  const http::JsonGetTransport* transport = nullptr;
  // How a rate-limited source waits before asking again.
  Sleeper sleep;
  // Told before each enabled source is read.
  std::function<void(const ScanProgress&)> report_progress;
  // The model's reply to a triage prompt; absent when no model is set up.
  std::optional<std::function<Result<std::string, std::string>(const std::string& prompt)>> triage;
  // The run's start, every finding's seen time and every watermark's time.
  std::int64_t scan_time = 0;
  // Unix seconds now (the run's finish).
  std::function<std::int64_t()> now;
};

// "project {path} is not monitored"; the database's error texts. One scan of
// a project at a time is the caller's to keep (MonitorService).
Result<monitor::MonitorRunRow, std::string> run_monitor_scan(storage::Database& database,
                                                             const std::filesystem::path& secrets_store,
                                                             std::string_view project_path, std::string_view trigger,
                                                             const ScanContext& context);

}  // namespace qz::monitor
