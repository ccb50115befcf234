#pragma once
// Shared by the loopback server benchmarks: many clients calling at once,
// each on its own thread, and the percentiles of the per-call times they
// recorded.

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <cstddef>
#include <cstdint>
#include <future>
#include <vector>

namespace qz::bench {

// The value below which `fraction` of `values` lie (reorders `values`).
inline double percentile(std::vector<double>& values, double fraction) {
  auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

// One client on a kept-alive loopback connection: sends `request` `calls`
// times, reading each response, and returns the time of each call in
// microseconds. A response that `accept` refuses ends the benchmark.
template <class Accept>
std::vector<double> time_kept_alive_calls(std::uint16_t port, const std::string& request, int calls, Accept accept) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), port});
  socket.set_option(asio::ip::tcp::no_delay(true));
  boost::beast::flat_buffer buffer;
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    asio::write(socket, asio::buffer(request));
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!accept(response)) std::abort();
  }
  return micros;
}

// Runs `clients` calls of `one_client` at once (each returns its per-call
// times in microseconds) for every benchmark iteration, then reports the
// calls as items with their p50 and p99.
template <class OneClient>
void report_client_latencies(benchmark::State& state, int clients, OneClient one_client) {
  std::vector<double> all;
  for (auto _ : state) {
    std::vector<std::future<std::vector<double>>> running;
    for (int c = 0; c < clients; ++c) running.push_back(std::async(std::launch::async, one_client));
    for (auto& client : running) {
      auto micros = client.get();
      all.insert(all.end(), micros.begin(), micros.end());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(all.size()));
  state.counters["p50_us"] = percentile(all, 0.50);
  state.counters["p99_us"] = percentile(all, 0.99);
}

}  // namespace qz::bench
