// Claude Code stream throughput: a captured-style mix of CLI output lines
// (mostly text deltas, then tool calls with their input pieces, multi-KB tool
// results and a turn's end) through the whole path: trim, parse, decode,
// route and event serialisation, into an interface that drops the events.
// One core.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "agents/claude_code/routing/message_router.hpp"
#include "agents/claude_code/session/app_state.hpp"
#include "agents/claude_code/stream/stream_parser.hpp"
#include "core/json/parse.hpp"
#include "stream_corpus.hpp"

namespace stream_router_bench {
namespace {

using namespace qz::agents::claude_code;

using stream_corpus::captured_turn;

void BM_StreamParseRouteSerialise(benchmark::State& state) {
  const std::vector<std::string> lines = captured_turn();
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 1;
  // The application as it runs, with its shared state, but no interface
  // attached: the shell drops the events.
  qz::shell::ApplicationHandle app;
  app.state().manage(std::make_shared<qz::agents::AppState>());
  for (auto _ : state) {
    StreamParser parser;
    MessageRouter router(app, "3b9f0c4e-2d1a-4c5b-9e8f-7a6b5c4d3e2f");
    for (const auto& line : lines) {
      if (auto event = parser.handle_line(line)) router.route(std::move(*event));
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["mix_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StreamParseRouteSerialise);

// The parser's share alone: trim, parse and decode, events dropped.
void BM_StreamParseOnly(benchmark::State& state) {
  const std::vector<std::string> lines = captured_turn();
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 1;
  for (auto _ : state) {
    StreamParser parser;
    for (const auto& line : lines) benchmark::DoNotOptimize(parser.handle_line(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_StreamParseOnly);

// The JSON parser alone on the same lines: each parsed into a value tree, the
// work the stream parser does for every line its fast path does not take.
// simdjson_yardstick.cpp sets simdjson's DOM parse beside it when that
// library is installed.
void BM_JsonParseCorpus(benchmark::State& state) {
  const std::vector<std::string> lines = captured_turn();
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size();
  for (auto _ : state) {
    for (const auto& line : lines) {
      auto value = qz::json::parse(line);
      if (!value) state.SkipWithError("a corpus line did not parse");
      benchmark::DoNotOptimize(value);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonParseCorpus);

}  // namespace
}  // namespace stream_router_bench

BENCHMARK_MAIN();
