// Cost of the IPC door: matching a name and running a synchronous command,
// and extracting a command's ten named arguments.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include "core/json/parse.hpp"
#include "ipc/command.hpp"
#include "ipc/invoke_handler.hpp"

namespace {

using namespace qz;
using namespace qz::ipc;

// Times calls through invoke_handler against a table of 615 commands: 613 fillers and two
// synchronous ones, taking no arguments and ten. Both benchmarks build their payload outside the
// timed loop and pass it to run_calls, which makes the table once and a new call per iteration.
// The reply bumps a counter that is checked against the iteration count at the end.
CommandTable make_table() {
  CommandTable table;
  // A table about the size of the real one, so lookup cost is realistic.
  for (int i = 0; i < 613; ++i) {
    table.add(not_implemented_command("filler_command_" + std::to_string(i), 2, CommandMode::kSynchronous));
  }
  table.add(sync_command("bench_no_op_command", 2, [] {}));
  table.add(sync_command(
      "bench_ten_arguments", 2,
      [](std::string a, std::string b, std::int64_t c, bool d, std::optional<std::string> e, double f,
         std::vector<std::string> g, std::optional<std::int64_t> h, std::string i, bool j) {
        // Each argument feeds the sum, so the optimizer has to keep all ten; an empty optional
        // adds 0 and is not dereferenced.
        benchmark::DoNotOptimize(a.size() + b.size() + c + d + (e ? 1 : 0) + f + g.size() + (h ? *h : 0) +
                                 i.size() + j);
      },
      arg<std::string>("projectPath"), arg<std::string>("sessionId"), arg<std::int64_t>("limit"),
      arg<bool>("force"), optional_arg<std::string>("model"), arg<double>("budget"),
      arg<std::vector<std::string>>("paths"), optional_arg<std::int64_t>("offset"), arg<std::string>("goal"),
      arg<bool>("dryRun")));
  return table;
}

void run_calls(benchmark::State& state, const char* name, const json::Value& payload) {
  CommandTable table = make_table();
  // The context is never run, so a reply that waited for a posted handler would not be counted and
  // the check after the loop would fail.
  boost::asio::io_context io;
  shell::ApplicationHandle app;
  std::size_t answered = 0;
  for (auto _ : state) {
    IpcCall call{IpcMessage{name, payload, {"main", app}}, IpcReply([&](CommandOutcome) { ++answered; }), {}};
    benchmark::DoNotOptimize(invoke_handler(table, io.get_executor(), std::move(call)));
  }
  if (answered != static_cast<std::size_t>(state.iterations())) state.SkipWithError("calls were not answered");
}

void BM_InvokeSyncNoOp(benchmark::State& state) { run_calls(state, "bench_no_op_command", json::Value(json::Object{})); }
BENCHMARK(BM_InvokeSyncNoOp);

void BM_InvokeTenArguments(benchmark::State& state) {
  // Here "model" has a value and "offset" is null, so the two optional arguments cover both cases.
  auto payload = json::parse(R"({"projectPath":"/home/dev/project","sessionId":"0b7e3c1a-8f57-4f0e-9a43-5b0d8f1c2e77",
    "limit":50,"force":false,"model":"sonnet","budget":2.5,"paths":["src/a.cpp","src/b.cpp"],"offset":null,
    "goal":"Refactor the parser","dryRun":true})");
  run_calls(state, "bench_ten_arguments", *payload);
}
BENCHMARK(BM_InvokeTenArguments);

}  // namespace

BENCHMARK_MAIN();
