#pragma once
// Shared by the loopback server benchmarks: many clients calling at once,
// each on its own thread, and the percentiles of the per-call times they
// recorded.

#include <benchmark/benchmark.h>

#include <algorithm>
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
