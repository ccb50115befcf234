// The ACP connection against an in-process agent on a pipe pair:
// - SetModeRoundTrip: one `session/set_mode` request answered at once, from
//   the encode to the awaited result (counters p50_us and p99_us: the median
//   and 99th percentile round trip);
// - Notifications: 500-byte `session/update` notifications written by the
//   agent, read, decoded and pushed into the session's notification channel
//   (counter items_per_second).

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "agents/acp/acp_connection.hpp"
#include "core/runtime/runtime.hpp"
#include "support/acp_pipe_peer.hpp"
#include "support/block_on.hpp"

namespace {

using namespace qz;
using namespace std::chrono_literals;

// `count` round trips in a row on the runtime; their durations in µs.
boost::asio::awaitable<std::vector<double>> round_trips(std::shared_ptr<agents::acp::AcpConnection> connection,
                                                        std::size_t count) {
  std::vector<double> micros;
  micros.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // The clock starts before the parameters are built, so building and encoding the request count
    // towards the round trip. The next request starts only after this reply has been awaited, so
    // just one is in flight at a time.
    const auto started = std::chrono::steady_clock::now();
    json::Object params{{"sessionId", "ses_bench"}, {"modeId", "plan"}};
    auto reply = co_await connection->request("session/set_mode", json::Value(std::move(params)), 5s);
    // A failed request ends the run early. The caller sees the failure only as a result shorter
    // than `count`.
    if (!reply) break;
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
  }
  co_return micros;
}

void SetModeRoundTrip(benchmark::State& state) {
  testing::AcpPipePeer peer([](testing::AcpPipePeer& p, const json::Value& message) {
    // The reply has to carry the request's own id to be matched to it, so each message given to
    // this peer needs an integer id. The doubled braces are fmt escapes: id 7 gives
    // {"jsonrpc":"2.0","id":7,"result":{}} and a newline.
    p.send(fmt::format("{{\"jsonrpc\":\"2.0\",\"id\":{},\"result\":{{}}}}\n", *message.find("id")->as_i64()));
  });
  auto runtime = rt::Runtime::start(2);
  auto connection =
      agents::acp::AcpConnection::start(runtime->executor(), peer.take_client_streams(), {"bench", {}}, {}, {});
  constexpr std::size_t kPerIteration = 1000;
  std::vector<double> all;
  for (auto _ : state) {
    auto micros = testing::block_on(runtime->executor(), round_trips(connection, kPerIteration));
    if (micros.size() != kPerIteration) state.SkipWithError("request failed");
    double total = 0;
    for (double m : micros) total += m;
    // The sum is in µs: dividing by 1e6 gives seconds, and dividing by the count gives the mean of
    // one trip. 1000 trips of 50 µs add up to 50,000 µs, or 0.05 s, and are reported as 50 µs.
    state.SetIterationTime(total / 1e6 / static_cast<double>(kPerIteration));
    all.insert(all.end(), micros.begin(), micros.end());
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    // The indexes need sorted samples. Five iterations give 5000 of them, so the median is at 2500
    // and the 99th percentile at 4950; both stay below the size for any non-empty vector.
    state.counters["p50_us"] = all[all.size() / 2];
    state.counters["p99_us"] = all[all.size() * 99 / 100];
  }
  connection.reset();
}
BENCHMARK(SetModeRoundTrip)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

// The session's notification channel as the event pump sees it.
struct NotificationChannel {
  // Guards `queue` and `received`, which change together on each push.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::pair<std::string, json::Value>> queue;
  // Counts all pushes since the start and is not lowered when the queue is drained.
  std::size_t received = 0;
};

void Notifications(benchmark::State& state) {
  constexpr std::size_t kBatch = 20000;
  testing::AcpPipePeer peer;
  auto channel = std::make_shared<NotificationChannel>();
  auto runtime = rt::Runtime::start(2);
  auto connection = agents::acp::AcpConnection::start(
      runtime->executor(), peer.take_client_streams(), {"bench", {}},
      [channel](std::string method, json::Value params) {
        bool was_empty = false;
        {
          std::lock_guard lock(channel->mutex);
          // The waiting side sleeps only while the queue is empty, so only the push that ends the
          // emptiness has to wake it. The test must share the lock with the push, or a wake-up
          // could be lost.
          was_empty = channel->queue.empty();
          channel->queue.emplace_back(std::move(method), std::move(params));
          ++channel->received;
        }
        if (was_empty) channel->ready.notify_one();
      },
      {});
  std::string line =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"ses_bench","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")";
  const std::string tail = R"("}}}})";
  // Pads the text so that the line is exactly 500 bytes, with the tail and the newline counted.
  // The subtraction is unsigned, so the opening part must stay shorter than the room left for it.
  line += std::string(500 - line.size() - tail.size() - 1, 'x') + tail + "\n";
  std::string batch;
  for (std::size_t i = 0; i < kBatch; ++i) batch += line;
  std::size_t expected = 0;
  for (auto _ : state) {
    // Grows along with `received`, which also runs across iterations: 20,000 after the first,
    // 40,000 after the second.
    expected += kBatch;
    // The batch is 10,000,000 bytes, so it is written on a second thread while this one drains the
    // channel.
    std::thread writer([&] { peer.send(batch); });
    std::unique_lock lock(channel->mutex);
    // Notifications pushed while the lock is open below may still be queued when this loop ends.
    // The next iteration then finds a non-empty queue and takes them without waiting.
    while (channel->received < expected) {
      channel->ready.wait(lock, [&] { return !channel->queue.empty() || channel->received >= expected; });
      auto drained = std::move(channel->queue);  // the pump takes what is there
      // A moved-from deque has no guaranteed content, and the callback's wake-up rule depends on
      // the queue really being empty here.
      channel->queue.clear();
      lock.unlock();
      // The JSON values are freed without the lock, so the callback can go on pushing meanwhile.
      drained.clear();
      lock.lock();
    }
    lock.unlock();
    writer.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(expected));
  state.SetBytesProcessed(static_cast<std::int64_t>(expected * line.size()));
  connection.reset();
}
// Much of the work runs on the runtime's and the writer's threads, so the rates are taken from
// wall time and not from this thread's CPU time.
BENCHMARK(Notifications)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
