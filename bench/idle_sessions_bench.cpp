// What idle live sessions cost the core.
//
// BM_IdleClaudeSessions/N: starts N Claude Code sessions of the stand-in CLI
// (tests/fakes/fake_claude_stream.sh, which waits on its standard input) with
// the production exit-monitor timings and the child reaper running, lets the
// starts settle, then watches the process for three seconds while nothing
// happens. Counters:
//   wakeups_per_s  context switches (voluntary + involuntary) summed over
//                  every thread of this process (/proc/self/task/*/status),
//                  per second: each is a thread woken (the measuring
//                  thread's own sleep counts one, 0.33 per second);
//   cpu_percent    user + system time of this process, in % of one core;
//   threads        threads of this process while it watches;
//   threads_per_session  the threads the sessions added, per session.
// Target at 200 sessions: no periodic wake-ups (near 0 per second, whatever
// N is) and less than 1 % of one core.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/process/claude_session.hpp"
#include "agents/app_state.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/process/child_reaper.hpp"
#include "support/block_on.hpp"
#include "support/recorded_events.hpp"
#include "support/temporary_main_database.hpp"

namespace {

using namespace qz;

constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kWatched = std::chrono::seconds(3);

std::string fake_cli() { return std::string(QZ_SOURCE_DIR) + "/tests/fakes/fake_claude_stream.sh"; }

std::filesystem::path make_bench_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qz-idle-bench-XXXXXX").string();
  ::mkdtemp(pattern.data());
  const std::filesystem::path root(pattern);
  for (const char* sub : {"data", "qhome", "runtime", "work"}) std::filesystem::create_directories(root / sub);
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("QUILLARBOR_APP_DATA_DIR", (root / "data").c_str(), 1);
  ::setenv("QUILLARBOR_HOME", (root / "qhome").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  return root;
}

// Context switches of every thread of this process so far.
std::uint64_t process_wakeups() {
  std::uint64_t total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      for (std::string_view field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        if (line.starts_with(field)) total += std::stoull(line.substr(field.size()));
      }
    }
  }
  return total;
}

std::size_t process_threads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

std::chrono::duration<double> process_cpu_time() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& value) { return double(value.tv_sec) + double(value.tv_usec) / 1e6; };
  return std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

std::string session_id(int index) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", index);
  return text;
}

void BM_IdleClaudeSessions(benchmark::State& state) {
  const int sessions = static_cast<int>(state.range(0));
  static const std::filesystem::path root = make_bench_root();
  log::testing::CaptureLogs quiet(log::Level::kError);
  process::start_child_reaper();
  auto runtime = rt::Runtime::start(4);
  shell::ApplicationHandle app;
  auto interface = std::make_shared<qz::testing::RecordedEvents>();
  app.set_event_sink(interface);
  auto app_state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
  app_state->approval_broker = std::make_shared<agents::ApprovalBroker>();
  app.state().manage(app_state);

  const std::size_t threads_without_sessions = process_threads();
  std::vector<std::unique_ptr<agents::claude_code::ClaudeAgentSession>> live;
  for (int index = 0; index < sessions; ++index) {
    agents::AgentSpawnConfig config;
    config.session_id = session_id(index);
    config.workspace_path = (root / "work").string();
    agents::claude_code::ClaudeSpawnOptions options;
    options.path_value = "/usr/local/bin:/usr/bin:/bin";
    options.title_helper = "/bin/true";
    auto started = qz::testing::block_on(
        runtime->executor(),
        agents::claude_code::spawn_claude_process(app, fake_cli(), std::nullopt, std::move(config), options));
    if (!started.has_value()) {
      state.SkipWithError(("a session did not start: " + started.error().display()).c_str());
      return;
    }
    live.push_back(std::move(*started));
  }
  std::this_thread::sleep_for(kSettle);

  double wakeups_per_s = 0;
  double cpu_percent = 0;
  for (auto _ : state) {
    const auto wakeups_before = process_wakeups();
    const auto cpu_before = process_cpu_time();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kWatched);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_before;
    // Read before the second walk over /proc, whose cost is the benchmark's.
    const auto cpu_used = process_cpu_time() - cpu_before;
    // One of them is the measuring thread's own sleep.
    const auto woken = static_cast<double>(process_wakeups() - wakeups_before);
    wakeups_per_s = woken / wall.count();
    cpu_percent = 100.0 * cpu_used / wall;
    state.SetIterationTime(wall.count());
  }
  state.counters["wakeups_per_s"] = wakeups_per_s;
  state.counters["cpu_percent"] = cpu_percent;
  const std::size_t threads = process_threads();
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["threads_per_session"] =
      static_cast<double>(threads - std::min(threads, threads_without_sessions)) / sessions;

  // Each dropped session kills its CLI; its monitor reports the end.
  live.clear();
  const auto reported_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (interface->count("\"type\":\"process_exited\"") < static_cast<std::size_t>(sessions) &&
         std::chrono::steady_clock::now() < reported_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  runtime->shutdown();
}
BENCHMARK(BM_IdleClaudeSessions)->Arg(10)->Arg(50)->Arg(200)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
