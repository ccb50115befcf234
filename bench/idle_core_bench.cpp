// What an idle core costs the machine: the real executable started on an
// empty data folder, no session and no orchestration run, watched for 20 s
// once it is ready (the window list answered, then a 3 s settle for the
// start-up's own tail of work).
//
// BM_IdleCoreSideBySide runs, one after the other in every repetition, the
// floor (bench/trivial_loopback_server, blocked in its accept), the core and,
// when QZ_QUILLARBOR_BASELINE_EXE names one, another build of the core (an
// older one, say), so that on a shared machine all see the same load.
// Counters, per program (floor_, core_, baseline_):
//   wakeups_per_s  context switches (voluntary + involuntary) over the
//                  program's threads (/proc/PID/task/*/status), per second;
//                  a thread that ends inside the window loses its share, one
//                  born there counts whole;
//   cpu_percent    user + system time of the program, in % of one core;
//   threads        the program's threads at the end of the window.
// Target for the core: no timer wake-up while nothing is scheduled (the
// periodic observers the start-up fixes stay) and at most 12 threads.
//
// BM_IdleCoreWindowAfterStart counts, in the core and (alternating with it)
// the baseline, the context switches summed over the program's threads over
// 30 s that begin 15 s after the start, once the start-up's one-off timers
// are behind it (counter <prefix>switches_in_window). Target: no more than
// the expiries of the periodic timers the core keeps in that window (the
// shared 5 s observers' 6, the scheduler's 20 s pause's 1 or 2, the 30 s
// liveness round's 1).
//
// The core is found next to the build's bench folder (<build>/src/quillarbor)
// unless QZ_QUILLARBOR_EXE names it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_core.hpp"
#include "support/text_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSettle = std::chrono::seconds(3);
constexpr auto kWatched = std::chrono::seconds(20);
constexpr auto kWindowStart = std::chrono::seconds(15);
constexpr auto kWindow = std::chrono::seconds(30);

using qz::bench::bench_folder;
using qz::bench::core_executable;
using qz::bench::start_child;
using qz::bench::stop_child;

using qz::bench::CoreSandbox;
using qz::bench::wait_until;
using qz::testing::read_text_file;
constexpr const char* kFolder = "qz-idle-core-bench";

bool core_ready(const CoreSandbox& sandbox, pid_t pid) {
  return qz::bench::ready_core_bridge(sandbox, pid).has_value();
}

// User + system time of the whole process, its ended threads included, in s.
double cpu_seconds(pid_t pid) {
  const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field; ++index) {
    if (index == 14 || index == 15) ticks += std::stod(field);
    if (index == 15) break;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Idle {
  double wakeups_per_s = 0;
  double cpu_percent = 0;
  double threads = 0;
  double switches = 0;
};

Idle watch(pid_t pid, Clock::duration watched = kWatched) {
  const auto before = qz::bench::thread_usages(pid);
  const double cpu_before = cpu_seconds(pid);
  std::this_thread::sleep_for(watched);
  const auto after = qz::bench::thread_usages(pid);
  const double cpu_after = cpu_seconds(pid);
  const auto used = qz::bench::usage_between(before, after);
  const double woken = used.voluntary_switches + used.involuntary_switches;
  const double seconds = std::chrono::duration<double>(watched).count();
  return {woken / seconds, 100.0 * (cpu_after - cpu_before) / seconds, static_cast<double>(after.size()), woken};
}

std::optional<Idle> idle_floor() {
  CoreSandbox sandbox(kFolder);
  const auto port_file = sandbox.root / "port";
  const pid_t pid = start_child(sandbox, {(bench_folder() / "trivial_loopback_server").string(), port_file.string()});
  if (pid < 0) return std::nullopt;
  std::optional<Idle> idle;
  if (wait_until([&] { return !read_text_file(port_file).empty(); })) idle = watch(pid);
  stop_child(pid);
  return idle;
}

std::optional<Idle> idle_core(const std::filesystem::path& executable) {
  CoreSandbox sandbox(kFolder);
  const pid_t pid = start_child(sandbox, {executable.string()});
  if (pid < 0) return std::nullopt;
  std::optional<Idle> idle;
  if (wait_until([&] { return core_ready(sandbox, pid); })) {
    std::this_thread::sleep_for(kSettle);
    idle = watch(pid);
  }
  stop_child(pid);
  return idle;
}

// The window that begins 15 s after the start (the start must be over by then).
std::optional<Idle> idle_core_window(const std::filesystem::path& executable) {
  CoreSandbox sandbox(kFolder);
  const auto started = Clock::now();
  const pid_t pid = start_child(sandbox, {executable.string()});
  if (pid < 0) return std::nullopt;
  std::optional<Idle> idle;
  if (wait_until([&] { return core_ready(sandbox, pid); }) && Clock::now() < started + kWindowStart) {
    std::this_thread::sleep_until(started + kWindowStart);
    idle = watch(pid, kWindow);
  }
  stop_child(pid);
  return idle;
}

void report(benchmark::State& state, const std::string& prefix, const Idle& idle) {
  state.counters[prefix + "wakeups_per_s"] = idle.wakeups_per_s;
  state.counters[prefix + "cpu_percent"] = idle.cpu_percent;
  state.counters[prefix + "threads"] = idle.threads;
}

void BM_IdleCoreSideBySide(benchmark::State& state) {
  const char* baseline = std::getenv("QZ_QUILLARBOR_BASELINE_EXE");
  for (auto _ : state) {
    const auto floor = idle_floor();
    const auto core = idle_core(core_executable());
    if (!floor || !core) {
      state.SkipWithError("a program did not start or did not get ready");
      return;
    }
    report(state, "floor_", *floor);
    report(state, "core_", *core);
    if (baseline != nullptr && *baseline != '\0') {
      const auto older = idle_core(baseline);
      if (!older) {
        state.SkipWithError("the baseline core did not start or did not get ready");
        return;
      }
      report(state, "baseline_", *older);
    }
  }
}
BENCHMARK(BM_IdleCoreSideBySide)->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond)->UseRealTime();

void BM_IdleCoreWindowAfterStart(benchmark::State& state) {
  const char* baseline = std::getenv("QZ_QUILLARBOR_BASELINE_EXE");
  const bool with_baseline = baseline != nullptr && *baseline != '\0';
  for (auto _ : state) {
    // Alternated from one repetition to the next, so that neither always
    // runs first after the floor or the other.
    const bool baseline_first = with_baseline && state.range(0) % 2 == 1;
    std::optional<Idle> older;
    if (baseline_first) older = idle_core_window(baseline);
    const auto core = idle_core_window(core_executable());
    if (with_baseline && !baseline_first) older = idle_core_window(baseline);
    if (!core || (with_baseline && !older)) {
      state.SkipWithError("a core did not start, or was not ready 15 s after its start");
      return;
    }
    state.counters["core_switches_in_window"] = core->switches;
    state.counters["core_threads"] = core->threads;
    if (older) {
      state.counters["baseline_switches_in_window"] = older->switches;
      state.counters["baseline_threads"] = older->threads;
    }
  }
}
BENCHMARK(BM_IdleCoreWindowAfterStart)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
