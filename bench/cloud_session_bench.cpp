// The cloud session's token accessor against the loopback stand-in of the
// cloud. 64 concurrent ensure_cloud_session calls on a token that is due:
// exactly one refresh, every call answered within 20 ms (reported as the
// slowest call's milliseconds and the refresh count). A call on a warm cache:
// target <= 5 us.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "fakes/cloud/fake_cloud.hpp"
#include "remote/cloud/cloud_records.hpp"
#include "remote/cloud/cloud_session.hpp"
#include "remote/cloud/credential_vault.hpp"
#include "support/memory_credential_store.hpp"

namespace {

using namespace qz::remote::cloud;

// Members are declared in the order they depend on each other: `vault` takes `store`, and
// `session` takes `vault` and a lambda holding `this`. The lambda ties the object to its address,
// so the benchmarks keep it as a local or behind a unique_ptr and do not move it.
struct BenchCloud {
  qz::testing::FakeCloud cloud;
  std::shared_ptr<qz::testing::MemoryCredentialStore> store = std::make_shared<qz::testing::MemoryCredentialStore>();
  CredentialVault vault{store};
  CloudSessionService session{vault, [this] { return cloud_endpoints(cloud.base_url(), cloud.web_host()); },
                              &boot_time_now};

  // Seeds the vault with a refresh token and account details but no access token, so the first
  // ensure_cloud_session has to go to the fake cloud.
  BenchCloud() {
    const qz::testing::FakeCloudAccount account;
    const StoredCloudSession stored{1, cloud.grant_refresh_token(),
                                    CloudAccount{account.account_id, account.email_verified, account.display_name}};
    (void)vault.store_session_json(encode_stored_cloud_session(stored));
  }
};

void BM_ConcurrentCallsOnADueToken(benchmark::State& state) {
  constexpr int kCallers = 64;
  double slowest_ms = 0;
  int refreshes = 0;
  {
    // libcurl and the transfer engine load on the first request of a process;
    // that one-time cost is not the session's.
    BenchCloud warm_up;
    boost::asio::io_context context;
    boost::asio::co_spawn(context, warm_up.session.ensure_cloud_session(),
                          [](std::exception_ptr, qz::Result<std::string, std::string>) {});
    context.run();
  }
  for (auto _ : state) {
    state.PauseTiming();
    // A new cloud for each pass makes the token due again and starts the refresh count from zero;
    // building it stays off the clock.
    auto bench = std::make_unique<BenchCloud>();
    boost::asio::io_context context;
    // Needs no lock: the completion handlers run inside context.run(), on this one thread.
    std::vector<double> latencies;
    std::atomic<int> failures{0};
    state.ResumeTiming();
    // All 64 calls share this start, so a call's time includes its wait behind the others. The
    // coroutines begin only once context.run() is entered.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallers; ++i) {
      boost::asio::co_spawn(
          context, bench->session.ensure_cloud_session(),
          [&](std::exception_ptr error, qz::Result<std::string, std::string> token) {
            if (error || !token) ++failures;
            latencies.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          });
    }
    context.run();
    state.PauseTiming();
    if (failures.load() > 0) {
      state.SkipWithError("a call failed");
      break;
    }
    slowest_ms = std::max(slowest_ms, *std::max_element(latencies.begin(), latencies.end()));
    // Keeps the worst pass: if one of the 20 made two refreshes, the counter shows 2 even when the
    // others made one.
    refreshes = std::max(refreshes, bench->cloud.count("/v1/auth/desktop/refresh"));
    bench.reset();
    state.ResumeTiming();
  }
  state.counters["slowest_ms"] = slowest_ms;
  state.counters["refreshes"] = refreshes;
}
BENCHMARK(BM_ConcurrentCallsOnADueToken)->Unit(benchmark::kMillisecond)->Iterations(20);

// The first run_once pays for the refresh outside the timed loop, so the loop measures calls on
// the token it left cached, plus the co_spawn and run around each.
void BM_WarmCacheCall(benchmark::State& state) {
  BenchCloud bench;
  boost::asio::io_context context;
  auto run_once = [&] {
    bool ok = false;
    boost::asio::co_spawn(context, bench.session.ensure_cloud_session(),
                          [&ok](std::exception_ptr error, qz::Result<std::string, std::string> token) {
                            ok = !error && token.has_value();
                          });
    context.run();
    // Running out of work leaves the context stopped; without restart the next run() would return
    // at once and `ok` would stay false.
    context.restart();
    return ok;
  };
  if (!run_once()) {
    state.SkipWithError("the first refresh failed");
    return;
  }
  for (auto _ : state) {
    if (!run_once()) {
      state.SkipWithError("a warm call failed");
      break;
    }
  }
}
BENCHMARK(BM_WarmCacheCall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
