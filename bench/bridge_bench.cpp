// Round trip of a synchronous no-op command through the shell bridge over
// loopback HTTP: client write, Beast parsing, invoke_handler on the main loop,
// the answer, and the client reading the response. Reports the median and the
// 99th percentile per call, with 1 and with 32 clients calling at once (each
// on its own kept-alive connection).
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "ipc/command.hpp"
#include "ipc/command_table.hpp"
#include "lib/call_dispatch.hpp"
#include "lib/command_list.hpp"
#include "platform/shell/bridge/shell_bridge.hpp"
#include "platform/shell/main_loop.hpp"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

constexpr int kCallsPerClient = 200;

class RunningBridge {
 public:
  RunningBridge() {
    runtime_ = qz::rt::Runtime::start(2);
    auto table = std::make_shared<qz::ipc::CommandTable>();
    if (!qz::lib::register_commands(*table).has_value()) std::abort();
    table->add(qz::ipc::sync_command("bench_no_op_command", 2, [] {}));
    app_.create_window("main");
    auto started = qz::shell::ShellBridge::start(
        loop_, app_, qz::lib::make_call_dispatcher(table, runtime_->executor()), qz::shell::BridgeOptions{});
    if (!started.has_value()) std::abort();
    bridge_ = std::move(*started);
    thread_ = std::thread([this] { loop_.run(); });
  }
  ~RunningBridge() {
    std::promise<void> stopped;
    loop_.post([&] {
      bridge_->stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    loop_.stop();
    thread_.join();
    bridge_.reset();
    runtime_->shutdown();
  }
  [[nodiscard]] std::uint16_t port() const { return bridge_->port(); }
  [[nodiscard]] const std::string& token() const { return bridge_->token(); }

 private:
  std::unique_ptr<qz::rt::Runtime> runtime_;
  qz::shell::MainLoop loop_;
  qz::shell::ApplicationHandle app_;
  std::unique_ptr<qz::shell::ShellBridge> bridge_;
  std::thread thread_;
};

// One client: a kept-alive connection that makes `calls` calls and records
// the time of each.
std::vector<double> run_client(std::uint16_t port, const std::string& token, int calls) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  socket.set_option(asio::ip::tcp::no_delay(true));
  const std::string request = "POST /ipc/bench_no_op_command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAuthorization: Bearer " + token +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  boost::beast::flat_buffer buffer;
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = Clock::now();
    asio::write(socket, asio::buffer(request));
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (response.result_int() != 200) std::abort();
  }
  return micros;
}

double percentile(std::vector<double>& values, double fraction) {
  auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

void BM_BridgeSyncNoOpRoundTrip(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  RunningBridge bridge;
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<std::future<std::vector<double>>> running;
    for (int c = 0; c < clients; ++c) {
      running.push_back(std::async(std::launch::async, run_client, bridge.port(), bridge.token(), kCallsPerClient));
    }
    for (auto& client : running) {
      auto micros = client.get();
      all.insert(all.end(), micros.begin(), micros.end());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(all.size()));
  state.counters["p50_us"] = percentile(all, 0.50);
  state.counters["p99_us"] = percentile(all, 0.99);
}
BENCHMARK(BM_BridgeSyncNoOpRoundTrip)->Arg(1)->Arg(32)->ArgName("clients")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
