// simdjson's DOM parse of the stream corpus: the yardstick beside
// BM_JsonParseCorpus in stream_router_bench. Built only when the library is
// installed (scripts/setup installs it); the benchmark runs without it.

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>
#include <vector>

#include "stream_corpus.hpp"

namespace simdjson_yardstick {
namespace {

void BM_SimdjsonDomParseCorpus(benchmark::State& state) {
  const std::vector<std::string> lines = stream_corpus::captured_turn();
  std::vector<simdjson::padded_string> padded;
  std::size_t bytes = 0;
  for (const auto& line : lines) {
    padded.emplace_back(line);
    bytes += line.size();
  }
  simdjson::dom::parser parser;
  for (auto _ : state) {
    for (const auto& line : padded) {
      simdjson::dom::element root;
      if (parser.parse(line).get(root) != simdjson::SUCCESS) state.SkipWithError("a corpus line did not parse");
      benchmark::DoNotOptimize(root);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SimdjsonDomParseCorpus);

}  // namespace
}  // namespace simdjson_yardstick
