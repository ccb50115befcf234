// Claude Code stream throughput: a captured-style mix of CLI output lines
// (mostly text deltas, then tool calls with their input pieces, multi-KB tool
// results and a turn's end) through the whole path: trim, parse, decode,
// route and event serialisation, into an interface that drops the events,
// with and without the remote event bus and a receiver on it.
// One core.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "agents/claude_code/routing/message_router.hpp"
#include "agents/app_state.hpp"
#include "agents/claude_code/stream/stream_parser.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "agents/events/remote_event_publish.hpp"
#include "core/json/parse.hpp"
#include "stream_corpus.hpp"
#include "support/temporary_main_database.hpp"

namespace stream_router_bench {
namespace {

using namespace qz::agents::claude_code;

using stream_corpus::captured_turn;

enum class RemoteBus { kNone, kNoReceiver, kOneReceiver };

// One pass of the mix through a fresh parser and router.
void route_mix(const qz::shell::ApplicationHandle& app, const std::vector<std::string>& lines) {
  StreamParser parser;
  MessageRouter router(app, "3b9f0c4e-2d1a-4c5b-9e8f-7a6b5c4d3e2f");
  for (const auto& line : lines) {
    if (auto event = parser.handle_line(line)) router.route(std::move(*event));
  }
}

// How many messages the receiver holds; it is emptied.
std::size_t drain(qz::agents::RemoteEventBus::Channel::Receiver& receiver) {
  std::size_t count = 0;
  for (;;) {
    auto next = receiver.try_recv();
    if (std::holds_alternative<qz::sync::Empty>(next) || std::holds_alternative<qz::sync::Closed>(next)) return count;
    ++count;
  }
}

// The argument says how the remote event bus stands: absent (the publish
// hook stops at the state), present with no receiver (the usual case: one
// short lock, nothing serialised), or with one receiver that empties it after
// every pass. "events" is the number of events published per pass.
void BM_StreamParseRouteSerialise(benchmark::State& state) {
  const auto bus_mode = static_cast<RemoteBus>(state.range(0));
  const std::vector<std::string> lines = captured_turn();
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 1;
  // The application as it runs, with its shared state, but no interface
  // attached: the shell drops the events.
  qz::shell::ApplicationHandle app;
  auto app_state = std::make_shared<qz::agents::AppState>(qz::testing::temporary_main_database());
  if (bus_mode != RemoteBus::kNone) app_state->remote_bus = std::make_shared<qz::agents::RemoteEventBus>();
  app.state().manage(app_state);
  std::size_t events = 0;
  {
    auto counter = std::make_shared<qz::agents::RemoteEventBus>();
    qz::shell::ApplicationHandle counting_app;
    auto counting_state = std::make_shared<qz::agents::AppState>(qz::testing::temporary_main_database());
    counting_state->remote_bus = counter;
    counting_app.state().manage(counting_state);
    auto receiver = counter->subscribe();
    route_mix(counting_app, lines);
    events = drain(receiver);
  }
  std::optional<qz::agents::RemoteEventBus::Channel::Receiver> receiver;
  if (bus_mode == RemoteBus::kOneReceiver) receiver.emplace(app_state->remote_bus->subscribe());
  for (auto _ : state) {
    route_mix(app, lines);
    if (receiver && drain(*receiver) != events) state.SkipWithError("the receiver missed events");
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["mix_bytes"] = static_cast<double>(bytes);
  state.counters["events"] = static_cast<double>(events);
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StreamParseRouteSerialise)
    ->ArgName("bus")
    ->Arg(static_cast<int>(RemoteBus::kNone))
    ->Arg(static_cast<int>(RemoteBus::kNoReceiver))
    ->Arg(static_cast<int>(RemoteBus::kOneReceiver));

// The bus alone with one receiver: an agent event's payload published (the
// check for a receiver, the channel text and the payload moved in) and
// taken off by the receiver, in batches of 1,024 so nothing lags.
void BM_BusPublishToOneReceiver(benchmark::State& state) {
  constexpr int kBatch = 1024;
  qz::agents::AppState app_state{qz::testing::temporary_main_database()};
  app_state.remote_bus = std::make_shared<qz::agents::RemoteEventBus>();
  auto receiver = app_state.remote_bus->subscribe();
  auto parsed = qz::json::parse(
      R"({"type":"assistant","session_id":"s1","message":{"role":"assistant","content":[{"type":"text","text":"Reading the parser now."}]}})");
  const qz::json::Value payload = parsed.has_value() ? std::move(*parsed) : qz::json::Value();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      qz::agents::publish_remote_event(&app_state, "claude-chat-s1", [&] { return payload; });
    }
    if (drain(receiver) != kBatch) state.SkipWithError("the receiver missed events");
  }
  state.counters["events_per_s"] =
      benchmark::Counter(static_cast<double>(kBatch), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BusPublishToOneReceiver);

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
