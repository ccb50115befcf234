// The start of a Codex app-server session and of an ACP (OpenCode) session,
// each against the tests' stand-in agent that answers every request at once,
// from the call until the session is ready, beside its floor in the same
// iteration: a contained exec of the same stand-in, the `initialize` line
// written and its answer read. Floor and start alternate in every iteration,
// so a load change on the machine moves both.
//
// Counters: start_ms and floor_ms (means over the iterations) and ratio
// (start / floor). The Codex start also runs the sign-in and version probes
// (two more execs of the stand-in) and four requests after `initialize`; the
// ACP start one request (`session/new`).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "agents/acp/acp_agent_definition.hpp"
#include "agents/acp/acp_spawn.hpp"
#include "agents/app_state.hpp"
#include "agents/codex/codex_session.hpp"
#include "core/runtime/runtime.hpp"
#include "platform/process/contained_spawn.hpp"
#include "support/block_on.hpp"
#include "support/temporary_main_database.hpp"

namespace {

using namespace qz;
using Clock = std::chrono::steady_clock;

constexpr const char* kSession = "7a1e2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b";
constexpr std::string_view kCodexInitialize =
    R"({"id":0,"method":"initialize","params":{"clientInfo":{"name":"quillarbor","title":"Quillarbor","version":"1.35.0"},"capabilities":{"experimentalApi":true,"optOutNotificationMethods":[]}}})"
    "\n";
constexpr std::string_view kAcpInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},"clientInfo":{"name":"quillarbor","title":"Quillarbor","version":"1.35.0"}}})"
    "\n";

// A data folder, home and runtime folder of the benchmark's own.
const std::filesystem::path& bench_root() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qz-agent-start-XXXXXX").string();
    ::mkdtemp(pattern.data());
    const std::filesystem::path root(pattern);
    std::filesystem::create_directories(root / "work");
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("CODEX_HOME", (root / "codex-home").c_str(), 1);
    ::setenv("QUILLARBOR_APP_DATA_DIR", (root / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    return root;
  }();
  return dir;
}

// The floor: the stand-in exec'd as the start execs it, held, released,
// `initialize` written and its one answer line read.
double floor_seconds(const std::string& program, std::vector<std::string> args, std::string_view initialize) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto began = Clock::now();
  auto held = process::spawn_held({.argv = std::move(argv),
                                   .cwd = bench_root() / "work",
                                   .stdin_mode = process::StdioMode::kPipe,
                                   .stdout_mode = process::StdioMode::kPipe,
                                   .stderr_mode = process::StdioMode::kNull});
  if (!held.has_value()) return -1;
  auto in = held->take_stdin();
  auto out = held->take_stdout();
  auto child = std::move(*held).release();
  if (!child.has_value()) return -1;
  if (::write(in.get(), initialize.data(), initialize.size()) != static_cast<ssize_t>(initialize.size())) return -1;
  char c = 0;
  while (::read(out.get(), &c, 1) == 1 && c != '\n') {
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
  (void)child->kill();
  (void)child->wait_blocking();
  return seconds;
}

struct Fixture {
  Fixture() {
    bench_root();
    app.state().manage(state);
  }
  ~Fixture() { runtime->shutdown(); }
  agents::AgentSpawnConfig config() const {
    agents::AgentSpawnConfig config;
    config.session_id = kSession;
    config.workspace_path = (bench_root() / "work").string();
    return config;
  }
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  std::shared_ptr<agents::AppState> state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
};

void report(benchmark::State& state, double start, double floor) {
  const double n = static_cast<double>(state.iterations());
  state.counters["start_ms"] = start * 1000.0 / n;
  state.counters["floor_ms"] = floor * 1000.0 / n;
  state.counters["ratio"] = floor > 0 ? start / floor : 0;
}

// Per iteration: the floor (`floor_of`, an exec of the stand-in to its answer
// to "initialize"), then `start(fixture)` timed by hand until the agent is
// ready, then its shutdown, untimed.
template <typename Floor, typename Start>
void measure_starts(benchmark::State& state, Floor floor_of, Start start) {
  Fixture fixture;
  double start_total = 0;
  double floor_total = 0;
  for (auto _ : state) {
    const double floor = floor_of();
    const auto began = Clock::now();
    auto started = qz::testing::block_on(fixture.runtime->executor(), start(fixture));
    const double took = std::chrono::duration<double>(Clock::now() - began).count();
    state.SetIterationTime(took);
    if (!started.has_value() || floor < 0) {
      state.SkipWithError(started.has_value() ? "the floor's exec failed" : started.error().display().c_str());
      return;
    }
    qz::testing::block_on(fixture.runtime->executor(), (*started)->shutdown());
    start_total += took;
    floor_total += floor;
  }
  report(state, start_total, floor_total);
}

void BM_CodexStartUntilReady(benchmark::State& state) {
  measure_starts(
      state, [] { return floor_seconds(QZ_FAKE_CODEX, {"app-server", "--listen", "stdio://"}, kCodexInitialize); },
      [](Fixture& fixture) {
        agents::codex::CodexSpawnOptions options;
        options.path_value = "/usr/local/bin:/usr/bin:/bin";
        return agents::codex::spawn_codex_app_server(fixture.app, QZ_FAKE_CODEX, fixture.config(), options);
      });
}
BENCHMARK(BM_CodexStartUntilReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_AcpStartUntilReady(benchmark::State& state) {
  measure_starts(
      state,
      [] { return floor_seconds(QZ_FAKE_ACP, {"acp", "--cwd", (bench_root() / "work").string()}, kAcpInitialize); },
      [](Fixture& fixture) {
        agents::acp::AcpStartOptions options;
        options.path_value = "/usr/bin:/bin";
        return agents::acp::start_acp_agent(fixture.app, agents::acp::opencode_definition(), QZ_FAKE_ACP, std::nullopt,
                                            fixture.config(), std::move(options));
      });
}
BENCHMARK(BM_AcpStartUntilReady)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
