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
#include <vector>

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
  const double bridge_median = qz::bench::percentile(bridge_cpu, 0.5);
  const double echo_median = qz::bench::percentile(echo_cpu, 0.5);
  state.counters["bridge_cpu_us_per_call"] = bridge_median;
  state.counters["echo_cpu_us_per_call"] = echo_median;
  state.counters["ratio"] = bridge_median / echo_median;
}
BENCHMARK(BM_BridgeServerCpuAgainstBeastEcho)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
