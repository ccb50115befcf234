// Contained child start and owned-group shutdown.
//
// BM_ContainedSpawnToRunningChild: fork from the spawner thread, the child
// set up and held at its barrier, its ownership record published (fsync of
// the file and of the folder), released, exec'd, and running (its first
// output line read). Target: a median of 10 ms or less.
//
// BM_OwnedTreeShutdown: a registered three-process tree (a shell and two
// sleeps) that ends on SIGTERM, shut down through its ownership record with
// the production timings: SIGTERM to the session, the 500 ms pause before the
// forced step, leader reaped, absence proven, record removed. Nothing is
// subtracted: the figure is the pause plus the work.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agents/process/owned_child.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/ownership_registration.hpp"
#include "core/log/capture_logs.hpp"

namespace {

using namespace qz;

std::string read_line(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

const std::filesystem::path& bench_data_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-bench-XXXXXX").string();
    ::mkdtemp(pattern.data());
    ::setenv("QUILLARBOR_APP_DATA_DIR", pattern.c_str(), 1);
    return std::filesystem::path(pattern);
  }();
  return dir;
}

void BM_ContainedSpawnToRunningChild(benchmark::State& state) {
  bench_data_dir();
  auto context = agents::resolve_process_ownership_paths();
  if (!context.has_value()) {
    state.SkipWithError("no ownership context");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto held = process::spawn_held({.argv = {"/bin/sh", "-c", "echo ready; exec sleep 100"}});
    auto record = agents::persist_process_ownership_record(*context, static_cast<std::uint32_t>(held->pid()),
                                                           agents::OwnedProcessKind::kClaudeSession, "bench", "/");
    auto out = held->take_stdout();
    auto child = std::move(*held).release();
    const std::string line = read_line(out.get());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    if (line != "ready" || !record.has_value() || !child.has_value()) state.SkipWithError("the child did not start");
    (void)child->kill();
    (void)child->wait_blocking();
    (void)agents::retire_owned_process_record(*record);
  }
}
BENCHMARK(BM_ContainedSpawnToRunningChild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_OwnedTreeShutdown(benchmark::State& state) {
  bench_data_dir();
  const agents::OwnedShutdownTimings timings;
  for (auto _ : state) {
    qz::log::testing::CaptureLogs logs(qz::log::Level::kWarn);
    auto owned = agents::start_owned_child(
        {.argv = {"/bin/sh", "-c", "sleep 100 & sleep 100 & echo ready; wait"}, .stderr_mode = process::StdioMode::kNull},
        agents::OwnedProcessKind::kClaudeSession, "bench", "/");
    if (!owned.has_value()) {
      state.SkipWithError(owned.error().c_str());
      return;
    }
    read_line(owned->stdout_pipe.get());
    boost::asio::io_context io;
    bool proven = false;
    const auto start = std::chrono::steady_clock::now();
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          proven = co_await agents::shutdown_owned_group(&owned->child, "bench", &owned->registration, timings);
        },
        boost::asio::detached);
    io.run();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!proven) {
      for (const auto& message : logs.messages()) std::fprintf(stderr, "%s\n", message.c_str());
      state.SkipWithError("the tree was not proven gone");
    }
  }
}
BENCHMARK(BM_OwnedTreeShutdown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
