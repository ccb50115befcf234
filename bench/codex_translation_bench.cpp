// Codex notification throughput: a recorded-style mix of app-server lines
// (mostly text, reasoning and command-output deltas, then items starting
// and completing, a two-file edit, usage, rate limits and the turn's end)
// through the whole path: line decode, translation and event encoding with
// the event name, into a buffer that is dropped. One core.
//
// Target: at least 150,000 notifications per second ("items_per_second").

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agents/codex/codex_events.hpp"
#include "agents/codex/codex_thread_state.hpp"
#include "agents/codex/translation/codex_translation.hpp"
#include "agents/rpc/rpc_message.hpp"
#include "codex_corpus.hpp"

namespace codex_translation_bench {
namespace {

using namespace qz::agents;

constexpr const char* kSession = "5d0e2c1b-8f7a-4e3d-b2c1-0a9f8e7d6c5b";

using codex_corpus::recorded_mix;

void BM_CodexDecodeTranslateEncode(benchmark::State& state) {
  const std::vector<std::string> lines = recorded_mix();
  std::size_t bytes = 0;
  for (const auto& l : lines) bytes += l.size() + 1;
  std::string out;
  std::size_t events = 0;
  for (auto _ : state) {
    codex::CodexThreadState thread_state;
    const codex::CodexTranslationContext context{kSession, thread_state};
    for (const std::string& text : lines) {
      auto message = rpc::parse_line(text);
      auto* notification = message ? std::get_if<rpc::rpc_message::Notification>(&*message) : nullptr;
      if (notification == nullptr) continue;
      for (const auto& event :
           codex::translate_codex_notification(context, notification->method, std::move(notification->params))) {
        out.clear();
        out += codex::codex_event_name(frontend_event_type(event), kSession);
        write_frontend_event(out, event, "codex");
        ++events;
      }
      benchmark::DoNotOptimize(out.data());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["notifications"] = static_cast<double>(lines.size());
  state.counters["events_per_pass"] =
      state.iterations() > 0 ? static_cast<double>(events) / static_cast<double>(state.iterations()) : 0.0;
}
BENCHMARK(BM_CodexDecodeTranslateEncode);

}  // namespace
}  // namespace codex_translation_bench

BENCHMARK_MAIN();
