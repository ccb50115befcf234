// A file-source scan of a 64 MiB log (maxBytesPerScan 64 MiB): 1 % error
// lines, each with two stack-frame continuations, grouped by fingerprint and
// written with the watermark in one batch; and the fingerprinting alone.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/fingerprint.hpp"
#include "monitor/monitor_scan.hpp"
#include "monitor/store/monitor_configs.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

// The same number as maxBytesPerScan in the source's configuration below (67108864). A change to
// one needs the same change to the other.
constexpr std::size_t kLogBytes = 64 * 1024 * 1024;

std::string error_line(int i) {
  // Numbers vary from line to line while the wording stays fixed. For i = 300 the line reads
  // "request 300 to upstream 20 failed after 100ms", from 300 % 40 and 2100 % 1000.
  return "2026-01-02T03:04:05.123Z ERROR request " + std::to_string(i) + " to upstream " + std::to_string(i % 40) +
         " failed after " + std::to_string(i * 7 % 1000) + "ms";
}

void write_log(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  // The size is tested before each entry, so the last one may carry the file past kLogBytes by
  // less than its own length.
  for (int i = 0; written < kLogBytes; ++i) {
    std::string line;
    // Entry 0 is already an error. The two frames are counted as part of their entry, so the share
    // of errors is 1 in 100 entries, not 1 in 100 physical lines.
    if (i % 100 == 0) {
      line = error_line(i) + "\n    at upstream.call(client.js:10)\n    at handler.run(app.js:42)\n";
    } else {
      line = "2026-01-02T03:04:05.123Z info served GET /items/" + std::to_string(i) + " in 3ms for client " +
             std::to_string(i % 997) + "\n";
    }
    out << line;
    written += line.size();
  }
}

void BM_FileSourceScan(benchmark::State& state) {
  qz::testing::ScopedTempDir dir;
  const auto project = dir.path() / "project";
  write_log(project / "logs" / "app.log");
  auto opened = qz::storage::open_main_database((dir.path() / "quillarbor.db").string());
  if (!opened.has_value()) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  qz::storage::Database& database = *opened;
  qz::monitor::MonitorConfig config;
  // The configuration, the source and the scan call all have to use this same path string, and the
  // scan names the source by its id "bench".
  config.project_path = project.string();
  (void)qz::monitor::upsert_monitor_config(database, config);
  qz::monitor::MonitorSource source;
  source.id = "bench";
  source.project_path = project.string();
  source.source_type = "file";
  source.config_json = R"({"globs":["logs/*.log"],"maxBytesPerScan":67108864})";
  (void)qz::monitor::upsert_monitor_source(database, source);

  std::int64_t scan_time = 1'700'000'000;
  std::int64_t events = 0;
  for (auto _ : state) {
    // The watermarks are cleared off the clock so that each iteration reads the log from its start
    // again; otherwise later scans would find little or nothing new.
    state.PauseTiming();
    (void)database.with_connection([](qz::storage::Connection& connection) -> qz::Result<void> {
      (void)connection.execute_batch("DELETE FROM monitor_watermarks");
      return {};
    });
    state.ResumeTiming();
    qz::monitor::ScanContext context;
    // Each scan gets a later time than the one before, starting at 1'700'000'001.
    context.scan_time = ++scan_time;
    auto run = qz::monitor::run_monitor_scan(database, dir.path() / "secrets.json", project.string(), "bench", context);
    if (!run.has_value()) {
      state.SkipWithError(run.error().c_str());
      return;
    }
    events = run->events_scanned;
  }
  state.counters["events"] = static_cast<double>(events);
  // Throughput is worked out from the nominal size, not from the file's exact length.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kLogBytes));
}
BENCHMARK(BM_FileSourceScan)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FingerprintOnly(benchmark::State& state) {
  std::vector<std::string> messages;
  // Builds the messages ahead of timing with the same multiples of 100 that write_log uses for
  // errors, but with one frame and no final newline.
  for (int i = 0; i < 1000; ++i) messages.push_back(error_line(i * 100) + "\n    at upstream.call(client.js:10)");
  std::size_t bytes = 0;
  for (const auto& message : messages) bytes += message.size();
  for (auto _ : state) {
    for (const auto& message : messages) benchmark::DoNotOptimize(qz::monitor::message_fingerprint("prod", message));
  }
  // The 1000 has to match the number of messages built above.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 1000);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_FingerprintOnly);

}  // namespace

BENCHMARK_MAIN();
