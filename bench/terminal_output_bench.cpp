// Terminal output throughput and start latency.
//
// BM_BareReadLoop: the yardstick. A shell in a pseudo-terminal prints 256
// MiB (head -c of /dev/zero through tr, no line breaks, so the terminal's
// output processing adds nothing) and this thread reads the master in
// 4096-byte reads until the shell's side closes.
//
// BM_ReaderToEvents: the same output through a real terminal of the pool:
// the reader's reads, the UTF-8 carry, one "terminal-output-{id}" event per
// read serialised as a JSON string and handed to a sink that drops it. Timed
// from the creation to the reader's end. Target: at least 0.6 x the bare
// loop's MB/s.
//
// BM_SpawnToFirstByte: from spawn_terminal to the first output event of a
// shell that prints one byte (its median is the figure).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/runtime/runtime.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/pty/pty_channel.hpp"
#include "support/block_on.hpp"
#include "terminal/terminal_pool.hpp"
#include "terminal/terminal_shutdown.hpp"
#include "terminal/terminal_spawn.hpp"

namespace {

using namespace qz;

constexpr std::int64_t kOutputBytes = std::int64_t{256} << 20;
const std::string kPrintAll = "head -c " + std::to_string(kOutputBytes) + " /dev/zero | tr '\\0' a";

class CountingSink final : public shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view, const std::string& payload) override {
    events.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(payload.size(), std::memory_order_relaxed);
  }
  std::atomic<std::size_t> events{0};
  std::atomic<std::size_t> bytes{0};
};

struct BenchEnvironment {
  BenchEnvironment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-terminal-bench-XXXXXX").string();
    ::mkdtemp(pattern.data());
    ::setenv("QUILLARBOR_APP_DATA_DIR", pattern.c_str(), 1);
    ::setenv("QUILLARBOR_HOME", pattern.c_str(), 1);
    folder = pattern;
  }
  ~BenchEnvironment() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::string folder;
};

BenchEnvironment& environment() {
  static BenchEnvironment once;
  return once;
}

void BM_BareReadLoop(benchmark::State& state) {
  environment();
  std::array<char, 4096> buffer{};
  for (auto _ : state) {
    auto terminal = pty::open_pseudo_terminal({});
    if (!terminal.has_value()) return state.SkipWithError("no pseudo-terminal");
    // Started as a terminal's shell is: at the application's own niceness.
    process::ContainedSpawnOptions options{
        .argv = {"/bin/sh", "-c", kPrintAll}, .nice_increment = 0, .controlling_terminal = terminal->slave_path};
    auto channel = pty::PtyChannel::create(std::move(terminal->master));
    const auto started = std::chrono::steady_clock::now();
    auto held = process::spawn_held(options);
    if (!held.has_value() || !channel.has_value()) return state.SkipWithError("spawn failed");
    auto child = std::move(*held).release();
    if (!child.has_value()) return state.SkipWithError("exec failed");
    std::int64_t read = 0;
    while (true) {
      const auto got = (*channel)->read(buffer);
      if (got.kind != pty::PtyRead::kData) break;
      read += static_cast<std::int64_t>(got.size);
    }
    (void)child->wait_blocking();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    if (read != kOutputBytes) return state.SkipWithError("short output");
    (*channel)->close();
  }
  state.SetBytesProcessed(state.iterations() * kOutputBytes);
}
BENCHMARK(BM_BareReadLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReaderToEvents(benchmark::State& state) {
  environment();
  auto runtime = rt::Runtime::start(4);
  for (auto _ : state) {
    shell::ApplicationHandle app;
    auto sink = std::make_shared<CountingSink>();
    app.set_event_sink(sink);
    terminal::TerminalPool pool;
    const auto started = std::chrono::steady_clock::now();
    auto id = testing::block_on(runtime->executor(),
                                terminal::spawn_terminal(pool, app,
                                                         {.session_id = "bench",
                                                          .cwd = environment().folder,
                                                          .shell = "/bin/sh",
                                                          .args = std::vector<std::string>{"-c", kPrintAll}}));
    if (!id.has_value()) return state.SkipWithError(id.error().display().c_str());
    auto record = (*pool.terminals.try_lock())->at(*id);
    auto joined = testing::block_on(runtime->executor(), record->reader_task->join());
    record->reader_task.reset();
    if (!joined.has_value()) return state.SkipWithError("reader failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    // Two quotes per event around the text.
    if (sink->bytes.load() - 2 * sink->events.load() != static_cast<std::size_t>(kOutputBytes)) {
      return state.SkipWithError("short output");
    }
    (void)testing::block_on(runtime->executor(), terminal::shutdown_terminal(pool, *id));
  }
  state.SetBytesProcessed(state.iterations() * kOutputBytes);
  runtime->shutdown();
}
BENCHMARK(BM_ReaderToEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SpawnToFirstByte(benchmark::State& state) {
  environment();
  auto runtime = rt::Runtime::start(4);
  for (auto _ : state) {
    shell::ApplicationHandle app;
    auto sink = std::make_shared<CountingSink>();
    app.set_event_sink(sink);
    terminal::TerminalPool pool;
    const auto started = std::chrono::steady_clock::now();
    auto id =
        testing::block_on(runtime->executor(),
                          terminal::spawn_terminal(pool, app,
                                                   {.session_id = "bench",
                                                    .cwd = environment().folder,
                                                    .shell = "/bin/sh",
                                                    .args = std::vector<std::string>{"-c", "printf x; exec sleep 5"}}));
    if (!id.has_value()) return state.SkipWithError(id.error().display().c_str());
    while (sink->events.load() == 0) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    (void)testing::block_on(runtime->executor(), terminal::shutdown_terminal(pool, *id));
  }
  runtime->shutdown();
}
BENCHMARK(BM_SpawnToFirstByte)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ComputeStatistics("p50", [](const std::vector<double>& v) {
      std::vector<double> sorted = v;
      std::sort(sorted.begin(), sorted.end());
      return sorted[sorted.size() / 2];
    });

}  // namespace

BENCHMARK_MAIN();
