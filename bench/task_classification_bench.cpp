// The reading of a prompt's text for the signals that steer context
// retrieval (paths, symbols, commands, error lines, environments, keywords),
// which every enriched prompt pays before it is sent. Three prompts of the
// kinds people send: a plain request, one naming files and a command, and
// one with a pasted error. Each call gets a text it has not seen (a number
// appended), as every real prompt differs from the one before.
//
// BM_ClassifyPromptTextCold does the same with the caches emptied before
// each call (a walk over a buffer twice the size of this host's L2), as at a
// person's pace, where other work runs between two prompts.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "project_context/compiler/task_classification.hpp"

namespace {

const char* const kPrompts[] = {
    "Please refactor the parser and keep the tests green",
    "Rename parseHeader in src/http/request_parser.cpp and update docs/http.md, then run `cmake --build build` "
    "and check the staging deploy",
    "The build fails on CI:\nerror: expected ';' after expression at src/core/json/parse.cpp:128:7\n"
    "$ make -C build test\nFix it without touching the public header json_value.hpp",
};

void BM_ClassifyPromptText(benchmark::State& state) {
  const std::string prompt = kPrompts[state.range(0)];
  std::size_t n = 0;
  for (auto _ : state) {
    auto task = qz::project_context::classify_task_text(prompt + " (" + std::to_string(n++) + ")");
    benchmark::DoNotOptimize(task);
  }
}
BENCHMARK(BM_ClassifyPromptText)->DenseRange(0, 2)->ArgName("prompt");

void BM_ClassifyPromptTextCold(benchmark::State& state) {
  const std::string prompt = kPrompts[state.range(0)];
  std::vector<char> other_work(std::size_t{2} << 20, 1);
  std::size_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (std::size_t at = 0; at < other_work.size(); at += 64) other_work[at] = static_cast<char>(other_work[at] + 1);
    benchmark::ClobberMemory();
    const std::string text = prompt + " (" + std::to_string(n++) + ")";
    state.ResumeTiming();
    auto task = qz::project_context::classify_task_text(text);
    benchmark::DoNotOptimize(task);
  }
}
BENCHMARK(BM_ClassifyPromptTextCold)->DenseRange(0, 2)->ArgName("prompt");

}  // namespace

BENCHMARK_MAIN();
