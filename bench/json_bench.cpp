// JSON layer throughput: decoding a 10-field record (from text and from a
// parsed Value) and parsing one ~1 KB stream-json line of agent output.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace json_bench {

// Times the JSON layer on two fixed texts: a flat ten-field record and a nested agent message. The
// record benchmarks go through the field table in RecordTraits, which ties JSON keys to JobRecord
// members, and cover text to record, Value to record and record to text. The agent line is parsed
// into a Value, skipped by a Reader without building one, and written back from a Value. Input
// that a benchmark does not mean to measure is prepared before its loop.
struct JobRecord {
  std::string id;
  std::string project_path;
  std::string title;
  std::optional<std::int64_t> interval_ms;
  std::vector<std::string> tags;
  std::uint32_t retries = 0;
  bool enabled = false;
  double weight = 0;
  std::optional<std::string> last_error;
  std::int64_t created_at = 0;
};

}  // namespace json_bench

template <>
struct qz::json::RecordTraits<json_bench::JobRecord> {
  using T = json_bench::JobRecord;
  static constexpr std::string_view name = "JobRecord";
  // Pairs each camelCase key with its member; a member added to JobRecord stays out of the JSON
  // until it is listed here, and kRecordText should gain the key too.
  static constexpr auto fields = std::make_tuple(
      field("id", &T::id), field("projectPath", &T::project_path), field("title", &T::title),
      field("intervalMs", &T::interval_ms), field("tags", &T::tags), field("retries", &T::retries),
      field("enabled", &T::enabled), field("weight", &T::weight), field("lastError", &T::last_error),
      field("createdAt", &T::created_at));
};

namespace json_bench {
namespace {

// The raw pieces join into one line holding all ten keys in table order. The null lastError covers
// an empty optional, and createdAt, 1718000000123, does not fit in 32 bits.
const char kRecordText[] =
    R"({"id":"5f0c2d1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f","projectPath":"/home/user/projects/quill","title":"Nightly dependency audit",)"
    R"("intervalMs":86400000,"tags":["audit","nightly","deps"],"retries":3,"enabled":true,"weight":0.75,)"
    R"("lastError":null,"createdAt":1718000000123})";

// Inside a raw string \" and \n stay as two characters, so the parser meets real JSON escapes in
// the text field.
const char kAgentLine[] =
    R"({"type":"assistant","message":{"id":"msg_01XyZabc123DEF456ghi789","type":"message","role":"assistant",)"
    R"("model":"model-large-2025","content":[{"type":"text","text":"I'll look at the failing test first. The assertion )"
    R"(in tests/storage/session_store_test.cpp expects the row to be gone after \"delete\", but the transaction is never )"
    R"(committed when the statement fails half-way, so the cleanup path leaves the row behind.\n\nLet me read the store )"
    R"(implementation and the migration that created the table."},{"type":"tool_use","id":"toolu_01ABCdef234GHI567",)"
    R"("name":"Read","input":{"file_path":"/home/user/projects/quill/src/storage/session_store.cpp","offset":120,"limit":80}}],)"
    R"("stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":4,"cache_creation_input_tokens":1834,)"
    R"("cache_read_input_tokens":20511,"output_tokens":211,"service_tier":"standard"}},"parent_tool_use_id":null,)"
    R"("session_id":"3c1e9f7a-2b4d-4e8f-a1c3-5d7e9f1b3a5c","uuid":"9a8b7c6d-5e4f-3a2b-1c0d-e9f8a7b6c5d4"})";

void BM_DecodeRecordFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto job = qz::json::decode_text<JobRecord>(kRecordText);
    benchmark::DoNotOptimize(job);
  }
  // sizeof counts the terminating NUL of the array, which is not part of the JSON, hence the minus
  // one.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (sizeof kRecordText - 1));
}
BENCHMARK(BM_DecodeRecordFromText);

void BM_DecodeRecordFromValue(benchmark::State& state) {
  // Parsed once before the loop, so the figure holds the decode from a Value and no text parsing.
  const qz::json::Value value = qz::json::parse(kRecordText).value();
  for (auto _ : state) {
    auto job = qz::json::decode<JobRecord>(value);
    benchmark::DoNotOptimize(job);
  }
}
BENCHMARK(BM_DecodeRecordFromValue);

void BM_EncodeRecordText(benchmark::State& state) {
  const JobRecord job = qz::json::decode_text<JobRecord>(kRecordText).value();
  for (auto _ : state) {
    std::string text = qz::json::encode_text(job);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_EncodeRecordText);

void BM_ParseAgentLine(benchmark::State& state) {
  for (auto _ : state) {
    auto value = qz::json::parse(kAgentLine);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (sizeof kAgentLine - 1));
}
BENCHMARK(BM_ParseAgentLine);

void BM_SkipAgentLine(benchmark::State& state) {
  for (auto _ : state) {
    // A new reader per iteration makes each skip start at the first byte of the line.
    qz::json::Reader reader(kAgentLine);
    auto skipped = reader.skip_value();
    benchmark::DoNotOptimize(skipped);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (sizeof kAgentLine - 1));
}
BENCHMARK(BM_SkipAgentLine);

void BM_WriteAgentLine(benchmark::State& state) {
  const qz::json::Value value = qz::json::parse(kAgentLine).value();
  for (auto _ : state) {
    std::string text = qz::json::to_string(value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteAgentLine);

}  // namespace
}  // namespace json_bench

BENCHMARK_MAIN();
