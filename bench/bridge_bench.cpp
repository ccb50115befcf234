// Round trip of a synchronous no-op command through the shell bridge over
// loopback HTTP: client write, Beast parsing, invoke_handler on the main loop,
// the answer, and the client reading the response. Reports the median and the
// 99th percentile per call, with 1 and with 32 clients calling at once (each
// on its own kept-alive connection).
//
// The server's own cost is measured as the CPU time of the thread that runs
// it, per call, beside a bare Beast server that answers every request at once
// (no checks, no dispatch, no time-outs): the yardstick for what HTTP alone
// costs.
//
// BM_PacedCoreCpuAgainstBeastEcho does the same at a person's pace (one call
// every 3 ms) against a whole core started as a child process, asking
// `was_clean_shutdown`: the CPU of every thread of the core per call, beside
// the bare Beast server's thread at the same pace.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/socket.h>
#include <time.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "child_core.hpp"
#include "client_latencies.hpp"
#include "core/runtime/runtime.hpp"
#include "ipc/command.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "support/loop_thread_bridge.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

constexpr int kCallsPerClient = 200;

// The product command table plus a no-op command, behind a bridge on a loop
// thread of its own.
class RunningBridge {
 public:
  RunningBridge() {
    runtime_ = qz::rt::Runtime::start(2);
    auto table = std::make_shared<qz::ipc::CommandTable>();
    if (!qz::lib::register_commands(*table).has_value()) std::abort();
    table->add(qz::ipc::sync_command("bench_no_op_command", 2, [] {}));
    app_.create_window("main");
    auto started = qz::testing::LoopThreadBridge::start(app_, qz::lib::make_call_dispatcher(table, runtime_->executor()));
    if (!started.has_value()) std::abort();
    bridge_ = std::move(*started);
  }
  ~RunningBridge() {
    bridge_.reset();
    runtime_->shutdown();
  }
  [[nodiscard]] std::uint16_t port() const { return bridge_->port(); }
  [[nodiscard]] const std::string& token() const { return bridge_->token(); }
  [[nodiscard]] std::thread& thread() { return bridge_->thread(); }

 private:
  std::unique_ptr<qz::rt::Runtime> runtime_;
  qz::shell::ApplicationHandle app_;
  std::unique_ptr<qz::testing::LoopThreadBridge> bridge_;
};

// One client: a kept-alive connection that makes `calls` calls and records
// the time of each.
std::vector<double> run_client(std::uint16_t port, const std::string& token, int calls) {
  const std::string request = "POST /ipc/bench_no_op_command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  return qz::bench::time_kept_alive_calls(port, request, calls,
                                          [](const auto& response) { return response.result_int() == 200; });
}

// CPU time consumed so far by `thread`, in microseconds.
double thread_cpu_micros(std::thread& thread) {
  clockid_t clock{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Pins `thread` to one CPU. Wake-ups across CPUs cost far more than the
// work measured here (in a virtual machine especially), and which CPUs the
// scheduler happens to pick would otherwise decide the comparison.
void pin_to_cpu(std::thread::native_handle_type thread, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  pthread_setaffinity_np(thread, sizeof(set), &set);
}

// The yardstick: Beast reading each request and answering "null" at once on a
// kept-alive connection, on one thread, with no timers.
class BeastEchoServer {
 public:
  BeastEchoServer() : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~BeastEchoServer() {
    io_.stop();
    thread_.join();
  }
  [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  [[nodiscard]] std::thread& thread() { return thread_; }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      socket.set_option(asio::ip::tcp::no_delay(true));
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  static asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    boost::beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> request;
      co_await http::async_read(socket, buffer, request, asio::use_awaitable);
      http::response<http::string_body> response(http::status::ok, request.version());
      response.set(http::field::content_type, "application/json");
      response.body() = "null";
      response.keep_alive(true);
      response.prepare_payload();
      co_await http::async_write(socket, response, asio::use_awaitable);
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

void BM_BridgeSyncNoOpRoundTrip(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  RunningBridge bridge;
  qz::bench::report_client_latencies(state, clients, [&] {
    return run_client(bridge.port(), bridge.token(), kCallsPerClient);
  });
}
BENCHMARK(BM_BridgeSyncNoOpRoundTrip)->Arg(1)->Arg(32)->ArgName("clients")->UseRealTime()->Unit(benchmark::kMillisecond);

// Reports, as counters, the median CPU a call of ours (named `ours`), the echo
// server's, and their ratio.
void report_against_echo(benchmark::State& state, const std::string& ours, std::vector<double>& ours_cpu,
                         std::vector<double>& echo_cpu) {
  const double ours_median = qz::bench::percentile(ours_cpu, 0.5);
  const double echo_median = qz::bench::percentile(echo_cpu, 0.5);
  state.counters[ours] = ours_median;
  state.counters["echo_cpu_us_per_call"] = echo_median;
  state.counters["ratio"] = ours_median / echo_median;
}

// Server CPU per call, the bridge against the bare Beast server, one client
// each, measured in the same run: short rounds taken in turn, compared by
// their medians, so that load elsewhere on the machine touches both alike.
void BM_BridgeServerCpuAgainstBeastEcho(benchmark::State& state) {
  constexpr int kRounds = 25;
  constexpr int kCallsPerRound = 1000;
  RunningBridge bridge;
  BeastEchoServer echo;
  std::vector<double> bridge_cpu;
  std::vector<double> echo_cpu;
  // Both servers on one CPU, the client on the next one.
  pin_to_cpu(bridge.thread().native_handle(), 1);
  pin_to_cpu(echo.thread().native_handle(), 1);
  pin_to_cpu(pthread_self(), 2);
  (void)run_client(bridge.port(), bridge.token(), 500);  // warm up
  (void)run_client(echo.port(), "", 500);
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      double before = thread_cpu_micros(bridge.thread());
      (void)run_client(bridge.port(), bridge.token(), kCallsPerRound);
      bridge_cpu.push_back((thread_cpu_micros(bridge.thread()) - before) / kCallsPerRound);
      before = thread_cpu_micros(echo.thread());
      (void)run_client(echo.port(), "", kCallsPerRound);
      echo_cpu.push_back((thread_cpu_micros(echo.thread()) - before) / kCallsPerRound);
    }
  }
  report_against_echo(state, "bridge_cpu_us_per_call", bridge_cpu, echo_cpu);
}
BENCHMARK(BM_BridgeServerCpuAgainstBeastEcho)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// `calls` requests on one kept-alive connection, started `spacing` apart;
// false when a response was not 200.
bool paced_calls(std::uint16_t port, const std::string& request, int calls, std::chrono::microseconds spacing) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  socket.set_option(asio::ip::tcp::no_delay(true));
  boost::beast::flat_buffer buffer;
  auto next = Clock::now();
  for (int i = 0; i < calls; ++i) {
    next += spacing;
    asio::write(socket, asio::buffer(request));
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    if (response.result_int() != 200) return false;
    std::this_thread::sleep_until(next);
  }
  return true;
}

// The whole core's CPU per `was_clean_shutdown` call at a 3 ms pace against
// the bare Beast server's at the same pace, rounds taken in turn and compared
// by their medians. Nothing is pinned: the core runs as it would for a user.
void BM_PacedCoreCpuAgainstBeastEcho(benchmark::State& state) {
  constexpr int kRounds = 20;
  constexpr int kCallsPerRound = 100;
  constexpr auto kSpacing = std::chrono::microseconds(3000);
  qz::bench::ChildCore core("qz-bridge-paced-bench");
  if (!core.started()) {
    state.SkipWithError("the core did not start");
    return;
  }
  BeastEchoServer echo;
  const auto port = static_cast<std::uint16_t>(core.bridge().port);
  const std::string core_request = "POST /ipc/was_clean_shutdown HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                   "\r\nAuthorization: Bearer " + core.bridge().token +
                                   "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  const std::string echo_request = "POST /ipc/was_clean_shutdown HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(echo.port()) +
                                   "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  std::vector<double> core_cpu;
  std::vector<double> echo_cpu;
  bool ok = paced_calls(port, core_request, 50, kSpacing) && paced_calls(echo.port(), echo_request, 50, kSpacing);
  for (auto _ : state) {
    for (int round = 0; round < kRounds && ok; ++round) {
      const auto core_before = qz::bench::thread_usages(core.pid());
      ok = paced_calls(port, core_request, kCallsPerRound, kSpacing);
      core_cpu.push_back(qz::bench::usage_between(core_before, qz::bench::thread_usages(core.pid())).cpu_us /
                         kCallsPerRound);
      const double before = thread_cpu_micros(echo.thread());
      ok = ok && paced_calls(echo.port(), echo_request, kCallsPerRound, kSpacing);
      echo_cpu.push_back((thread_cpu_micros(echo.thread()) - before) / kCallsPerRound);
    }
  }
  if (!ok) {
    state.SkipWithError("a call was not answered with 200");
    return;
  }
  report_against_echo(state, "core_cpu_us_per_call", core_cpu, echo_cpu);
}
BENCHMARK(BM_PacedCoreCpuAgainstBeastEcho)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
