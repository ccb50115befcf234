// send_message through invoke_handler to the prompt's line queued on a live
// session's stdin, with the default settings (project context off, no
// documentation folder). The session's agent is a stand-in CLI that drains
// its stdin, so the line never waits for a reader. Reports the median and the
// 99th percentile of the whole call, from invoke_handler to the answer.
//
// BM_SendMessageThroughBridgeUntilAgentRead measures what a user waits for:
// from the request written on a kept-alive loopback bridge connection until
// the agent has read the line. Its stand-in CLI copies what it reads from
// stdin to a FIFO the benchmark watches, so the clock stops when the line
// comes out of the agent's side of the pipe.
//
// BM_SpacedSendMessageAgainstPipeFloor sends the same prompts at a person's
// pace, alternating rounds with its pipe-write floor, and reports the ratio
// of the medians, the core's CPU and context switches per prompt, the CPU
// the floor's agent spends on each line it reads at the same pace (what
// waking one thread for one line costs on this host), and the 1-minute load
// the figures were taken at. Rounds of two calls that do nothing, through
// the same bridge at the same pace, give what any call costs the core before
// its own work: a synchronous one (the bridge's thread alone) and an
// asynchronous one started on the blocking pool, as send_message is. Its
// 0 µs spacing is the same run back to back.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "agent_read_signal.hpp"
#include "agents/app_state.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/claude_code/process/claude_session.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "ipc/command.hpp"
#include "ipc/command_table.hpp"
#include "ipc/invoke_handler.hpp"
#include "language_services/language_service_manager.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "session_flows/control/tool_approval_resolution.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/loop_thread_bridge.hpp"
#include "support/managed_team_service.hpp"

namespace {

using namespace qz;
using bench::AgentReadSignal;

constexpr const char* kPrompt = "Please refactor the parser and keep the tests green.";

// The floor: the prompt's line written straight into the standard input of
// the same stand-in agent, until the agent has read it.
struct PipeFloorAgent : bench::PipeFloorAgent {
  explicit PipeFloorAgent(AgentReadSignal& read_signal) : bench::PipeFloorAgent(read_signal, bench::claude_user_line(kPrompt)) {}
};

constexpr const char* kSession = "2c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f";

// A CLI that answers --version and otherwise copies its input to `sink`
// as soon as it reads it (cat writes each read at once).
std::string write_draining_cli(const std::filesystem::path& folder, const std::string& sink) {
  const auto path = folder / "draining-claude";
  std::ofstream(path) << "#!/bin/sh\n[ \"$1\" = --version ] && echo '2.1.207 (Claude Code)' && exit 0\nexec cat >"
                      << sink << "\n";
  ::chmod(path.c_str(), 0700);
  return path.string();
}

template <class T>
T wait_for(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(executor, std::move(task), [&promise](std::exception_ptr, T value) { promise.set_value(std::move(value)); });
  return future.get();
}

// CPU time used so far, in microseconds: the whole process, or the calling
// thread alone.
double cpu_micros(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  const auto micros = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// The CPU a loop of prompts cost, per prompt: `cpu_us` is the whole process,
// `core_cpu_us` leaves out the benchmark's own thread (the client's write and
// its wait for the agent), so it is what the core spent.
struct CpuPerPrompt {
  CpuPerPrompt() : process(cpu_micros(RUSAGE_SELF)), thread(cpu_micros(RUSAGE_THREAD)) {}
  void report(benchmark::State& bench, std::size_t prompts) const {
    const double spent = cpu_micros(RUSAGE_SELF) - process;
    const double client = cpu_micros(RUSAGE_THREAD) - thread;
    const double count = static_cast<double>(std::max<std::size_t>(prompts, 1));
    bench.counters["cpu_us"] = spent / count;
    bench.counters["core_cpu_us"] = (spent - client) / count;
  }
  double process;
  double thread;
};

struct DispatchRig {
  // `sink` is where the agent copies what it reads: /dev/null, or a FIFO.
  explicit DispatchRig(std::string sink = "/dev/null") : agent_sink(std::move(sink)) {
    char pattern[] = "/tmp/session-dispatch-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    for (const char* name : {"home", "data", "runtime", "project"}) std::filesystem::create_directories(root / name);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("QUILLARBOR_APP_DATA_DIR", (root / "data").c_str(), 1);
    ::setenv("QUILLARBOR_HOME", (root / "home" / ".quillarbor-home").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    runtime = rt::Runtime::start(2);
    if (!lib::register_commands(table).has_value()) throw std::runtime_error("commands did not register");
    auto opened = storage::open_main_database((root / "data" / "quillarbor.db").string());
    if (!opened.has_value()) throw std::runtime_error(opened.error().display());
    state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*opened)));
    state->approval_broker = std::make_shared<agents::ApprovalBroker>();
    app.state().manage(state);
    qz::testing::manage_team_service(app.state(), state);
    app.state().manage(std::make_shared<language_services::LanguageServiceManager>());
    app.state().manage(std::make_shared<session_flows::ApprovalDecisionLedger>());
    start_session();
  }

  ~DispatchRig() {
    wait_for(runtime->executor(), [this]() -> boost::asio::awaitable<int> {
      auto agents = co_await state->live_agents.lock();
      for (auto& entry : *agents) co_await entry.second->shutdown();
      agents->clear();
      co_return 0;
    }());
    runtime->shutdown();
    std::filesystem::remove_all(root);
  }

  void start_session() {
    agents::AgentSpawnConfig config;
    config.session_id = kSession;
    config.workspace_path = (root / "project").string();
    agents::claude_code::ClaudeSpawnOptions options;
    options.path_value = "/usr/local/bin:/usr/bin:/bin";
    options.title_helper = "/bin/true";
    auto started = wait_for(runtime->executor(), agents::claude_code::spawn_claude_process(
                                                     app, write_draining_cli(root, agent_sink), std::nullopt, config, options));
    if (!started.has_value()) throw std::runtime_error(started.error().display());
    agents::LiveSessionRecord record;
    record.project_path = (root / "project").string();
    record.workspace_path = record.project_path;
    state->live_sessions.lock()->insert_or_assign(kSession, record);
    (void)state->database->with_connection([&](storage::Connection& connection) -> Result<void> {
      (void)connection.execute("INSERT INTO sessions (id, name, project_path, status, created_at) VALUES (?1, 'Bench', ?2, "
                               "'connected', '2026-01-01T00:00:00Z')",
                               std::string(kSession), record.project_path);
      return {};
    });
    agents::AgentHandle handle = std::move(*started);
    wait_for(runtime->executor(), [this, &handle]() -> boost::asio::awaitable<int> {
      auto agents = co_await state->live_agents.lock();
      agents->insert_or_assign(kSession, std::move(handle));
      co_return 0;
    }());
  }

  std::string agent_sink;
  std::filesystem::path root;
  std::unique_ptr<rt::Runtime> runtime;
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<agents::AppState> state;
};

void run_dispatch(benchmark::State& bench, const std::string& extra) {
  DispatchRig rig;
  const json::Value payload = *json::parse(std::string(R"({"sessionId":")") + kSession +
                                           R"(","prompt":"Please refactor the parser and keep the tests green.")" +
                                           extra + "}");
  std::vector<double> micros;
  micros.reserve(100000);
  std::size_t failures = 0;
  for (auto _ : bench) {
    std::promise<bool> answered;
    auto done = answered.get_future();
    const auto start = std::chrono::steady_clock::now();
    ipc::IpcCall call{ipc::IpcMessage{"send_message", payload, {"main", rig.app}},
                      ipc::IpcReply([&answered](ipc::CommandOutcome outcome) { answered.set_value(outcome.has_value()); }),
                      {}};
    ipc::invoke_handler(rig.table, rig.runtime->executor(), std::move(call));
    const bool ok = done.get();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    failures += ok ? 0 : 1;
  }
  if (failures != 0) bench.SkipWithError("send_message was refused");
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  bench.counters["p50_us"] = at(0.50);
  bench.counters["p99_us"] = at(0.99);
}
void BM_SendMessageToLiveSession(benchmark::State& bench) { run_dispatch(bench, ""); }
BENCHMARK(BM_SendMessageToLiveSession)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// The same prompt with skipContextEnrichment: the cost of the dispatch
// frame alone (refusal checks, locks, database touches, hand-off).
void BM_SendMessageWithoutEnrichment(benchmark::State& bench) { run_dispatch(bench, R"(,"skipContextEnrichment":true)"); }
BENCHMARK(BM_SendMessageWithoutEnrichment)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// A kept-alive loopback bridge connection to the rig's core, and the prompt's
// request on it.
struct BridgeClient {
  BridgeClient(DispatchRig& rig, AgentReadSignal& read_signal) : signal(read_signal), socket(io) {
    rig.app.create_window("main");
    // The rig owns the table and outlives the bridge.
    std::shared_ptr<const ipc::CommandTable> table(std::shared_ptr<void>{}, &rig.table);
    auto started = testing::LoopThreadBridge::start(rig.app, lib::make_call_dispatcher(table, rig.runtime->executor()));
    if (!started.has_value()) throw std::runtime_error(started.error().display());
    bridge = std::move(*started);
    request = request_for("send_message", std::string(R"({"sessionId":")") + kSession +
                                              R"(","prompt":"Please refactor the parser and keep the tests green."})");
    socket.connect({boost::asio::ip::address_v4::loopback(), bridge->port()});
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
  }
  ~BridgeClient() {
    boost::system::error_code ignored;
    socket.close(ignored);
    bridge.reset();
  }

  // One prompt: the request written, until the agent read its line and until
  // the answer came. False when either failed.
  struct Timing {
    double read_us = 0;
    double answer_us = 0;
    bool ok = false;
  };
  Timing send() {
    namespace http = boost::beast::http;
    const auto start = std::chrono::steady_clock::now();
    boost::asio::write(socket, boost::asio::buffer(request));
    const bool read = signal.wait_for_line();
    const auto line_read = std::chrono::steady_clock::now();
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    const auto answered = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::micro>(line_read - start).count(),
            std::chrono::duration<double, std::micro>(answered - start).count(),
            read && response.result_int() == 200 && response.body() == "null"};
  }

  // The request calling `command` with `body` on this connection.
  [[nodiscard]] std::string request_for(const std::string& command, const std::string& body) const {
    return "POST /ipc/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
           "\r\nAuthorization: Bearer " + bridge->token() +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // Another call on the same connection: the microseconds until its answer
  // came, negative when it was not a 200.
  double call(const std::string& other_request) {
    namespace http = boost::beast::http;
    const auto start = std::chrono::steady_clock::now();
    boost::asio::write(socket, boost::asio::buffer(other_request));
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    const double micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    return response.result_int() == 200 ? micros : -1;
  }

  AgentReadSignal& signal;
  std::unique_ptr<testing::LoopThreadBridge> bridge;
  std::string request;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket;
  boost::beast::flat_buffer buffer;
};

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

void BM_SendMessageThroughBridgeUntilAgentRead(benchmark::State& bench) {
  AgentReadSignal signal;
  DispatchRig rig(signal.path.string());
  auto client = std::make_unique<BridgeClient>(rig, signal);
  std::vector<double> read_micros;
  std::vector<double> answer_micros;
  std::size_t failures = 0;
  const CpuPerPrompt cpu;
  for (auto _ : bench) {
    const BridgeClient::Timing timing = client->send();
    read_micros.push_back(timing.read_us);
    answer_micros.push_back(timing.answer_us);
    if (!timing.ok) ++failures;
  }
  cpu.report(bench, read_micros.size());
  client.reset();
  if (failures != 0) bench.SkipWithError("send_message was refused or the line never reached the agent");
  bench.counters["read_p50_us"] = quantile(read_micros, 0.50);
  bench.counters["read_p99_us"] = quantile(read_micros, 0.99);
  bench.counters["answer_p50_us"] = quantile(answer_micros, 0.50);
  bench.counters["answer_p99_us"] = quantile(answer_micros, 0.99);
}
BENCHMARK(BM_SendMessageThroughBridgeUntilAgentRead)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// The floor of the case above, in the same run: the prompt's line written
// straight into the same stand-in agent's standard input, until the agent
// has read it. Its tail is the machine's own (scheduling of two processes).
void BM_PipeWriteUntilAgentReadFloor(benchmark::State& bench) {
  AgentReadSignal signal;
  PipeFloorAgent agent(signal);
  std::vector<double> read_micros;
  std::size_t failures = 0;
  const CpuPerPrompt cpu;
  for (auto _ : bench) {
    const double micros = agent.send();
    read_micros.push_back(micros);
    if (micros < 0) ++failures;
  }
  cpu.report(bench, read_micros.size());
  if (failures != 0) bench.SkipWithError("the line never reached the agent");
  bench.counters["read_p50_us"] = quantile(read_micros, 0.50);
  bench.counters["read_p99_us"] = quantile(read_micros, 0.99);
}
BENCHMARK(BM_PipeWriteUntilAgentReadFloor)->Unit(benchmark::kMicrosecond)->Iterations(5000);

// What the core's threads (every thread but the caller's) have used so far:
// CPU in microseconds and context switches, dead threads included.
struct CoreThreadUsage {
  static CoreThreadUsage now() {
    rusage process{};
    rusage thread{};
    ::getrusage(RUSAGE_SELF, &process);
    ::getrusage(RUSAGE_THREAD, &thread);
    const auto micros = [](const rusage& u) {
      const auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
      return of(u.ru_utime) + of(u.ru_stime);
    };
    const auto switches = [](const rusage& u) { return static_cast<double>(u.ru_nvcsw + u.ru_nivcsw); };
    return {micros(process) - micros(thread), switches(process) - switches(thread)};
  }
  double cpu_us = 0;
  double switches = 0;
};

double load_average_1min() {
  std::ifstream file("/proc/loadavg");
  double load = 0;
  file >> load;
  return load;
}

// The core's cost of a call through the bridge that does nothing, at the
// same pace, in the same run: what any command pays before its own work.
// "sync" answers on the bridge's thread (one wake-up of the core); "pool" is
// an asynchronous command started on the blocking pool, as send_message is
// (the bridge hands it to a pool thread, which hands the answer back).
struct NoOpFloor {
  NoOpFloor(DispatchRig& rig, const std::string& label, bool synchronous) : label(label) {
    const std::string name = "bench_" + label + "_no_op";
    if (synchronous) {
      rig.table.add(ipc::sync_command(name, 2, [] {}));
    } else {
      auto row = ipc::async_command(name, 2, []() -> boost::asio::awaitable<Result<void, std::string>> { co_return Result<void, std::string>{}; });
      row.task_start = ipc::TaskStart::kOnBlockingPool;
      rig.table.add(std::move(row));
    }
    command = name;
  }
  void report(benchmark::State& bench) const {
    const double calls = static_cast<double>(std::max<std::size_t>(micros.size(), 1));
    bench.counters[label + "_noop_p50_us"] = quantile(micros, 0.50);
    bench.counters[label + "_noop_cpu_us"] = spent.cpu_us / calls;
    bench.counters[label + "_noop_switches"] = spent.switches / calls;
  }
  std::string label;
  std::string command;
  std::string request;
  std::vector<double> micros;
  CoreThreadUsage spent;
};

// A person's pace: prompts `range(0)` microseconds apart, start to start.
// Each iteration is one round of 20 prompts through the bridge, then 20
// pipe writes to the floor's agent at the same spacing, then a round of
// each no-op call through the same bridge, so that all alternate through the
// run and share its load. The core's CPU and context switches are counted
// over each bridge round alone (the floor's child is another process), per
// call.
void BM_SpacedSendMessageAgainstPipeFloor(benchmark::State& bench) {
  constexpr int kPromptsPerRound = 20;
  const auto spacing = std::chrono::microseconds(bench.range(0));
  AgentReadSignal signal;
  DispatchRig rig(signal.path.string());
  NoOpFloor sync_floor(rig, "sync", true);
  NoOpFloor pool_floor(rig, "pool", false);
  auto client = std::make_unique<BridgeClient>(rig, signal);
  for (NoOpFloor* no_op : {&sync_floor, &pool_floor}) no_op->request = client->request_for(no_op->command, "{}");
  AgentReadSignal floor_signal;
  PipeFloorAgent floor_agent(floor_signal);
  // The first prompt marks the session's activity; the run measures the
  // prompts after it.
  (void)client->send();

  std::vector<double> ours;
  std::vector<double> floor;
  CoreThreadUsage spent;
  double floor_spent = 0;
  std::size_t failures = 0;
  const double load_before = load_average_1min();
  const auto paced = [&](auto&& send_one) {
    auto next = std::chrono::steady_clock::now();
    for (int prompt = 0; prompt < kPromptsPerRound; ++prompt) {
      next += spacing;
      send_one();
      std::this_thread::sleep_until(next);
    }
  };
  const auto counted = [](CoreThreadUsage& total, auto&& round) {
    const CoreThreadUsage before = CoreThreadUsage::now();
    round();
    const CoreThreadUsage after = CoreThreadUsage::now();
    total.cpu_us += after.cpu_us - before.cpu_us;
    total.switches += after.switches - before.switches;
  };
  for (auto _ : bench) {
    counted(spent, [&] {
      paced([&] {
        const BridgeClient::Timing timing = client->send();
        ours.push_back(timing.read_us);
        if (!timing.ok) ++failures;
      });
    });
    const double floor_before = floor_agent.cpu_us();
    paced([&] {
      const double micros = floor_agent.send();
      floor.push_back(micros);
      if (micros < 0) ++failures;
    });
    floor_spent += floor_agent.cpu_us() - floor_before;
    for (NoOpFloor* no_op : {&sync_floor, &pool_floor}) {
      counted(no_op->spent, [&] {
        paced([&] {
          const double micros = client->call(no_op->request);
          no_op->micros.push_back(micros);
          if (micros < 0) ++failures;
        });
      });
    }
  }
  client.reset();
  if (failures != 0) bench.SkipWithError("a call was refused or a line never reached the agent");
  const double prompts = static_cast<double>(std::max<std::size_t>(ours.size(), 1));
  const double ours_p50 = quantile(ours, 0.50);
  const double floor_p50 = quantile(floor, 0.50);
  bench.counters["read_p50_us"] = ours_p50;
  bench.counters["read_p99_us"] = quantile(ours, 0.99);
  bench.counters["floor_p50_us"] = floor_p50;
  bench.counters["floor_p99_us"] = quantile(floor, 0.99);
  bench.counters["ratio_p50"] = floor_p50 > 0 ? ours_p50 / floor_p50 : 0;
  bench.counters["core_cpu_us"] = spent.cpu_us / prompts;
  bench.counters["core_switches"] = spent.switches / prompts;
  const double floor_lines = static_cast<double>(std::max<std::size_t>(floor.size(), 1));
  bench.counters["floor_agent_cpu_us"] = floor_spent / floor_lines;
  sync_floor.report(bench);
  pool_floor.report(bench);
  bench.counters["load1"] = (load_before + load_average_1min()) / 2;
}
BENCHMARK(BM_SpacedSendMessageAgainstPipeFloor)->Arg(0)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(25);

}  // namespace

BENCHMARK_MAIN();
