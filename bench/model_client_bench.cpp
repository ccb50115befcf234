// The model client's own cost on loopback, each beside its yardstick:
//   - one call_openai round trip with a 2 KB answer against the same
//     exchange made by a bare blocking socket client (the fake's own time:
//     connect, request, answer, close); the difference is what the client
//     adds (p50 reported as the counter p50_us);
//   - one streamed answer of 20,000 events of about 60 bytes read through
//     AsyncExchange::next_chunk against the same bytes read from a bare
//     socket; the per-event difference is what the streamed mode adds
//     (counter ns_per_event).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fakes/fake_provider.hpp"
#include "model_client/provider_calls.hpp"
#include "platform/http/async_exchange.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "support/scoped_temp_dir.hpp"

namespace model_client_bench {

using qz::testing::FakeProvider;
using qz::testing::ProviderAnswer;

// Sets both the number of events served and the divisor behind the two ns_per_event counters, so
// the bytes and the per-event figure change together.
constexpr int kEvents = 20'000;

std::string completion_answer() {
  return R"({"choices":[{"message":{"content":")" + std::string(2048, 'a') +
         R"("}}],"usage":{"prompt_tokens":100,"completion_tokens":500}})";
}

std::vector<std::string> event_stream_pieces() {
  std::string all;
  for (int i = 0; i < kEvents; ++i) {
    // The blank line ends an event. Its length is 61 bytes plus the digits of i, so events run
    // from 62 bytes (i = 0) to 66 (i = 19999), which adds up to 1,308,890 bytes.
    std::string event = "data: {\"delta\":\"" + std::string(36, 'x') + "\",\"n\":" + std::to_string(i) + "}\n\n";
    all += event;
  }
  std::vector<std::string> pieces;
  // Pieces are cut by size alone, so an event may start in one piece and end in the next. The
  // stream gives 19 full pieces of 65536 bytes and a last one of 63,706, which substr shortens by
  // itself.
  for (std::size_t at = 0; at < all.size(); at += 65536) pieces.push_back(all.substr(at, 65536));
  return pieces;
}

// One HTTP/1.1 exchange over a fresh connection, read to the server's close.
std::size_t bare_exchange(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  (void)::write(fd, request.data(), request.size());
  char buffer[65536];
  std::size_t total = 0;
  // The answer isn't parsed, so only the peer's close (0) or a failed read (-1) ends the loop. The
  // total therefore counts the status line and headers as well as the body.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

// Content-Length is taken from the body itself, so callers can pass a body of any size and the
// head still matches it.
std::string bare_post(const std::string& path, const std::string& body) {
  return "POST " + path +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer k\r\n"
         "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sorts the caller's samples in place. With an even count it takes the upper of the two middle
// values: of 4 samples, index 2. With no samples the counter is left out.
void report_p50(benchmark::State& state, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) state.counters["p50_us"] = micros[micros.size() / 2];
}

void BM_FakeRoundTripBareSocket(benchmark::State& state) {
  FakeProvider fake(ProviderAnswer::json(200, completion_answer()));
  const std::string request = bare_post("/v1/chat/completions", std::string(300, 'b'));
  std::vector<double> micros;
  for (auto _ : state) {
    // Each exchange is clocked by itself because the library reports a mean over the iterations,
    // while a median needs the single samples. The clock is read again before push_back runs, so
    // growth of the vector stays out of the sample.
    const auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bare_exchange(fake.port(), request));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
  }
  report_p50(state, micros);
}
// Wall time is used because much of an exchange is spent waiting on the socket, which this
// thread's CPU time would not show.
BENCHMARK(BM_FakeRoundTripBareSocket)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CallOpenAiRoundTrip(benchmark::State& state) {
  FakeProvider fake(ProviderAnswer::json(200, completion_answer()));
  // call_openai is passed no address, so the fake's URL goes in through the environment and has to
  // be set before the first call. Being declared after the fake, the variable is restored before
  // the fake goes away.
  qz::testing::ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", fake.url());
  qz::testing::IoThread io;
  const qz::model_client::ModelHttpClient client;
  std::vector<double> micros;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    // The sample includes block_on, so handing the coroutine to the executor and getting its
    // result back counts towards the client's cost.
    auto reply =
        qz::testing::block_on(io.executor(), qz::model_client::call_openai(client, "k", "m", "system", "user", "off"));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  report_p50(state, micros);
}
BENCHMARK(BM_CallOpenAiRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_StreamBareSocket(benchmark::State& state) {
  FakeProvider fake(ProviderAnswer::streamed(event_stream_pieces()));
  const std::string request = bare_post("/stream", "{}");
  for (auto _ : state) benchmark::DoNotOptimize(bare_exchange(fake.port(), request));
  // The library multiplies the value by the iterations, divides by the seconds and inverts the
  // result, which leaves nanoseconds per event. At 10 ms per iteration: 20000 * 1e-9 / 0.01 =
  // 0.002, inverted 500.
  state.counters["ns_per_event"] = benchmark::Counter(
      static_cast<double>(kEvents) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamBareSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

// The URL is taken by value so that the coroutine owns it across suspensions, even when the caller
// passes a temporary.
boost::asio::awaitable<std::size_t> read_stream(std::string url) {
  qz::http::ExchangeRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.protocols = "http";
  request.headers = {{"Authorization", "Bearer k"}, {"Content-Type", "application/json"}};
  request.body = "{}";
  auto exchange = co_await qz::http::open_exchange(std::move(request));
  std::size_t total = 0;
  if (!exchange) co_return total;
  for (;;) {
    auto chunk = co_await exchange->next_chunk();
    // An error and an empty chunk both end the read, and the bytes counted so far are returned. An
    // exchange that never opened gives 0.
    if (!chunk || !chunk->has_value()) co_return total;
    total += (*chunk)->size();
  }
}

void BM_StreamExchange(benchmark::State& state) {
  FakeProvider fake(ProviderAnswer::streamed(event_stream_pieces()));
  qz::testing::IoThread io;
  for (auto _ : state)
    benchmark::DoNotOptimize(qz::testing::block_on(io.executor(), read_stream(fake.url() + "/stream")));
  // The same formula as in the bare socket case, so the two counters can be subtracted directly.
  state.counters["ns_per_event"] = benchmark::Counter(
      static_cast<double>(kEvents) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamExchange)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace model_client_bench

BENCHMARK_MAIN();
