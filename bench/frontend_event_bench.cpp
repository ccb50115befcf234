// Writing a typical turn's frontend events (text deltas, a tool use start
// with its input, the tool's result, a usage update, the turn's end) through
// write_frontend_event, beside its floor: the same JSON written by a bare
// json::Writer with every member spelled out. The floor's text is checked
// against the encoder's before timing.
// Target: within 10 % of the floor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agents/events/frontend_event.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"

namespace {

using namespace qz;
using namespace qz::agents;
namespace fe = frontend_event;

constexpr std::string_view kSession = "9b2f0c4e-5d1a-4e7b-8a3f-2c6d1e0f9a8b";

// Shared by the usage update and the turn's end. Every optional is set, so the stream takes the
// value branches of floor_usage and not its null ones; the zero request counts are written as 0
// inside an object, which differs from an absent server_tool_use.
UsageInfo turn_usage() {
  return UsageInfo{.input_tokens = 1840,
                   .output_tokens = 412,
                   .cache_creation_input_tokens = 5210,
                   .cache_read_input_tokens = 18231,
                   .service_tier = "standard",
                   .server_tool_use = ServerToolUse{.web_search_requests = 0, .web_fetch_requests = 0}};
}

// Gives 21 events: 15 text deltas, the tool's start and result, 2 more deltas, the usage update
// and the turn's end. Short deltas dominate, so the fixed cost per event weighs more than the text
// copied.
std::vector<FrontendEvent> typical_stream() {
  const char* deltas[] = {"Let me look", " at the failing", " test first,", " then the module", " it covers.",
                          " The test", " names a", " fixture that", " is not in", " the repository;",
                          " I will add it", " and run", " the suite", " again.", "\n\n"};
  std::vector<FrontendEvent> stream;
  for (const char* delta : deltas) stream.emplace_back(fe::TextDelta{kSession, delta});
  // The input is parsed once here, so the runs time only writing the parsed value out again. The
  // dereference relies on the literal being valid JSON.
  stream.emplace_back(fe::ToolUseStart{
      kSession, "toolu_01HkQ4m2Vd8xYz", "Bash",
      *json::parse(R"({"command":"cd /work/project && npm test -- tests/module.test.ts","description":"Run the failing test","timeout":120000})")});
  // The newlines have to be escaped in JSON and the two symbols are not ASCII, so this text takes
  // more than a plain copy.
  stream.emplace_back(fe::ToolResult{
      kSession, "toolu_01HkQ4m2Vd8xYz",
      "FAIL tests/module.test.ts\n  \u25cf load \u203a reads the fixture\n\n    ENOENT: no such file or directory, open "
      "'tests/fixtures/module.json'\n\nTests: 1 failed, 11 passed, 12 total",
      true});
  for (const char* delta : {"The fixture", " is missing."}) stream.emplace_back(fe::TextDelta{kSession, delta});
  stream.emplace_back(fe::UsageUpdate{kSession, turn_usage()});
  // The two empty optionals are the terminal reason and the model name, whose keys the floor
  // leaves out when unset.
  stream.emplace_back(fe::TurnComplete{kSession, 18450, turn_usage(), 0.0734, 17210, 3, "end_turn", std::nullopt,
                                       std::nullopt, 200000, 32000});
  return stream;
}

// ---- the floor: the members spelled out on a bare writer ----

void floor_begin(json::Writer& w, std::string_view type, std::string_view session_id) {
  // Leaves the object open so that each floor_write can add its own members; floor_event closes
  // it.
  w.begin_object();
  w.key("type");
  w.string(type);
  w.key("session_id");
  w.string(session_id);
}

// An unset count still writes its key, with null as the value, while a count of zero is written as
// 0.
void floor_count(json::Writer& w, std::string_view key, const std::optional<std::uint64_t>& value) {
  w.key(key);
  if (value) {
    w.integer(*value);
  } else {
    w.null();
  }
}

// Writes a complete nested object, so the caller must have written the key first. The order of
// members matters, because the result is compared with the encoder's as text.
void floor_usage(json::Writer& w, const UsageInfo& usage) {
  w.begin_object();
  floor_count(w, "input_tokens", usage.input_tokens);
  floor_count(w, "output_tokens", usage.output_tokens);
  floor_count(w, "cache_creation_input_tokens", usage.cache_creation_input_tokens);
  floor_count(w, "cache_read_input_tokens", usage.cache_read_input_tokens);
  w.key("service_tier");
  if (usage.service_tier) {
    w.string(*usage.service_tier);
  } else {
    w.null();
  }
  w.key("server_tool_use");
  if (usage.server_tool_use) {
    w.begin_object();
    floor_count(w, "web_search_requests", usage.server_tool_use->web_search_requests);
    floor_count(w, "web_fetch_requests", usage.server_tool_use->web_fetch_requests);
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
}

void floor_write(json::Writer& w, const fe::TextDelta& e) {
  floor_begin(w, "text_delta", e.session_id);
  w.key("text");
  w.string(e.text);
}
void floor_write(json::Writer& w, const fe::ToolUseStart& e) {
  floor_begin(w, "tool_use_start", e.session_id);
  w.key("tool_use_id");
  w.string(e.tool_use_id);
  w.key("tool_name");
  w.string(e.tool_name);
  w.key("tool_input");
  w.value(e.tool_input);
}
void floor_write(json::Writer& w, const fe::ToolResult& e) {
  floor_begin(w, "tool_result", e.session_id);
  w.key("tool_use_id");
  w.string(e.tool_use_id);
  w.key("content");
  if (e.content) {
    w.string(*e.content);
  } else {
    w.null();
  }
  w.key("is_error");
  w.boolean(e.is_error);
}
void floor_write(json::Writer& w, const fe::UsageUpdate& e) {
  floor_begin(w, "usage_update", e.session_id);
  w.key("usage");
  floor_usage(w, e.usage);
}
void floor_write(json::Writer& w, const fe::TurnComplete& e) {
  floor_begin(w, "turn_complete", e.session_id);
  floor_count(w, "duration_ms", e.duration_ms);
  w.key("usage");
  if (e.usage) {
    floor_usage(w, *e.usage);
  } else {
    w.null();
  }
  w.key("cost_usd");
  if (e.cost_usd) {
    w.number(*e.cost_usd);
  } else {
    w.null();
  }
  floor_count(w, "duration_api_ms", e.duration_api_ms);
  w.key("num_turns");
  if (e.num_turns) {
    w.integer(*e.num_turns);
  } else {
    w.null();
  }
  w.key("stop_reason");
  if (e.stop_reason) {
    w.string(*e.stop_reason);
  } else {
    w.null();
  }
  // Unlike the members above, these two are left out entirely when unset instead of being written
  // as null.
  if (e.terminal_reason) {
    w.key("terminal_reason");
    w.string(*e.terminal_reason);
  }
  if (e.model_name) {
    w.key("model_name");
    w.string(*e.model_name);
  }
  floor_count(w, "context_window", e.context_window);
  floor_count(w, "max_output_tokens", e.max_output_tokens);
}
// std::visit needs a call that compiles for every alternative of the event. The overloads above
// win for their own types and the rest land here, so a new kind added to typical_stream without
// its own floor_write ends the program at run time, not at compile time.
template <class Other>
void floor_write(json::Writer&, const Other&) {
  std::abort();  // the stream holds only the kinds above
}

// Writes one whole event at the end of out without clearing it; emptying the string between events
// is the caller's part.
void floor_event(std::string& out, const FrontendEvent& event) {
  json::Writer w(out);
  std::visit([&](const auto& e) { floor_write(w, e); }, event);
  w.end_object();
}

// Compares whole strings, so a different member order, number format or escape counts as a
// mismatch just as a wrong value does. It stops at the first difference.
bool floor_matches_encoder(const std::vector<FrontendEvent>& stream) {
  for (const auto& event : stream) {
    std::string floor;
    floor_event(floor, event);
    if (floor != frontend_event_json(event)) return false;
  }
  return true;
}

// ---- the runs ----

template <void (*Write)(std::string&, const FrontendEvent&)>
void run_stream(benchmark::State& bench) {
  // The stream and the check come before the loop and stay out of the time. A floor that wrote
  // other text would make the comparison meaningless, so a mismatch skips the run.
  const auto stream = typical_stream();
  if (!floor_matches_encoder(stream)) {
    bench.SkipWithError("the floor writes other text than write_frontend_event");
    return;
  }
  // One string serves all events, so once it has grown to the longest one, the runs mostly time
  // writing and not allocation.
  std::string out;
  std::size_t bytes = 0;
  for (auto _ : bench) {
    for (const auto& event : stream) {
      // Without this each event would be added to the ones before it, and the byte count below
      // would include them again.
      out.clear();
      Write(out, event);
      bytes += out.size();
      benchmark::DoNotOptimize(out.data());
    }
  }
  // An item is one event, not one pass: 1,000 iterations of the 21 events report 21,000 items. The
  // bytes are likewise the total over all iterations.
  bench.SetItemsProcessed(static_cast<std::int64_t>(bench.iterations() * stream.size()));
  bench.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Gives the encoder exactly the signature that the Write template parameter asks for.
void encoder_event(std::string& out, const FrontendEvent& event) { write_frontend_event(out, event); }

void BM_EventStream_Encoder(benchmark::State& bench) { run_stream<encoder_event>(bench); }
BENCHMARK(BM_EventStream_Encoder);

// Goes through the same loop and stream as the encoder's run, so the two times differ only by the
// writing function.
void BM_EventStream_Floor(benchmark::State& bench) { run_stream<floor_event>(bench); }
BENCHMARK(BM_EventStream_Floor);

}  // namespace

BENCHMARK_MAIN();
