// One assistant chat turn streamed from a loopback fake of OpenAI: 20,000
// deltas, read through the model client's streamed mode, parsed and handed
// to an emitter that drops them. Counters: deltas_per_s (the whole stream,
// request to done) and first_delta_us (request sent to the first delta
// handed out, the median over the iterations).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "assistant/assistant_chat.hpp"
#include "fakes/fake_provider.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"
#include "support/scoped_temp_dir.hpp"

namespace assistant_stream_bench {

using qz::testing::FakeProvider;
using qz::testing::ProviderAnswer;

constexpr int kDeltas = 20'000;

// OpenAI's framing, a few words a delta, written in 16 KiB pieces as a
// provider's socket would deliver them.
std::vector<std::string> stream_pieces() {
  std::vector<std::string> texts;
  texts.reserve(kDeltas);
  for (int i = 0; i < kDeltas; ++i) texts.push_back("word " + std::to_string(i) + " ");
  const std::string all = qz::testing::framed_events(qz::testing::StreamFraming::kOpenAi, texts);
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < all.size(); at += 16384) pieces.push_back(all.substr(at, 16384));
  return pieces;
}

void BM_AssistantStream(benchmark::State& state) {
  FakeProvider fake(ProviderAnswer::streamed(stream_pieces()));
  qz::testing::ScopedEnv base("QUILLARBOR_PROVIDER_API_BASE", fake.url());
  qz::testing::IoThread io;
  const qz::assistant::ChatTurn turn{.assistant_id = "bench",
                                     .provider = "openai",
                                     .api_key = "k",
                                     .model = "gpt-4.1",
                                     .system_prompt = "",
                                     .messages = {{"user", qz::assistant::ChatContent(std::string("go"))}},
                                     .max_tokens = std::nullopt,
                                     .thinking = std::nullopt};
  std::vector<double> first_delta_us;
  std::int64_t deltas = 0;
  for (auto _ : state) {
    qz::sync::Watch<bool> cancel(false);
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point first{};
    std::int64_t seen = 0;
    const qz::assistant::ChatEventSink null_emitter =
        [&](const qz::assistant::AssistantStreamEvent& event) -> qz::Result<void, std::string> {
      if (std::holds_alternative<qz::assistant::stream_event::Delta>(event) && seen++ == 0) {
        first = std::chrono::steady_clock::now();
      }
      benchmark::DoNotOptimize(event);
      return {};
    };
    auto streamed = qz::testing::block_on(
        io.executor(),
        qz::assistant::stream_chat_reply(turn, cancel.subscribe(), std::chrono::seconds(30), null_emitter));
    if (!streamed) state.SkipWithError(streamed.error().c_str());
    if (seen != kDeltas) state.SkipWithError("not every delta arrived");
    first_delta_us.push_back(std::chrono::duration<double, std::micro>(first - started).count());
    deltas += seen;
  }
  std::sort(first_delta_us.begin(), first_delta_us.end());
  if (!first_delta_us.empty()) state.counters["first_delta_us"] = first_delta_us[first_delta_us.size() / 2];
  state.counters["deltas_per_s"] = benchmark::Counter(static_cast<double>(deltas), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AssistantStream)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace assistant_stream_bench

BENCHMARK_MAIN();
