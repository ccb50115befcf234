// Trace exports as an OpenTelemetry SDK sends them: protobuf requests of 100
// spans each over one kept-alive loopback connection, decoded, mapped and
// stored (one transaction per request); and the decoding and mapping alone.

#include <benchmark/benchmark.h>

#include <boost/beast/http/verb.hpp>

#include <random>
#include <string>

#include "monitor/store/monitor_telemetry.hpp"
#include "monitor/telemetry/otlp_decoding.hpp"
#include "monitor/telemetry/telemetry_receiver.hpp"
#include "storage/database.hpp"
#include "support/bridge_test_client.hpp"
#include "support/protobuf_writer.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

using namespace qz::testing;

// Also the factor that turns iterations into spans per second in the three benchmarks. A multiple
// of ten keeps every trace whole.
constexpr int kSpansPerRequest = 100;

// One export in the exporter's shape: a resource with the SDK's attributes,
// one scope, spans with ids, times, kind, four attributes, flags and status.
std::string export_request(int batch) {
  // Messages are built from the inside out, because a nested protobuf message is preceded by its
  // length. Repeated fields are simply the same field number written again, so appending strings
  // adds entries.
  std::string resource = pb_bytes(1, otlp_string_attribute("service.name", "shop-api")) +
                         pb_bytes(1, otlp_string_attribute("telemetry.sdk.language", "nodejs")) +
                         pb_bytes(1, otlp_string_attribute("deployment.environment.name", "dev"));
  std::string scope = pb_bytes(1, pb_bytes(1, "@opentelemetry/instrumentation-http") + pb_bytes(2, "0.57.2"));
  // Random ids, as the SDKs make them; an export holds whole traces of ten
  // spans each.
  std::mt19937_64 random(static_cast<std::uint64_t>(batch));
  // One generator draw is spent per byte and its low eight bits are kept. The generator is seeded
  // with the batch number, so the same batch gives the same bytes on every run while different
  // batches get different ids.
  auto random_bytes = [&random](std::size_t count) {
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
  };
  std::string trace;
  for (int i = 0; i < kSpansPerRequest; ++i) {
    // A new trace id is drawn at spans 0, 10, 20 and so on to 90, giving ten traces per request.
    if (i % 10 == 0) trace = random_bytes(16);
    const std::string span = random_bytes(8);
    // Times are in nanoseconds: starts are 1 ms apart and each span lasts 12 ms, so neighbouring
    // spans overlap. Span 99 starts 99 ms after span 0.
    const std::uint64_t start = 1'766'170'000'000'000'000ULL + static_cast<std::uint64_t>(i) * 1'000'000;
    // The numbers are the field numbers of the OTLP span message, and changing one makes the
    // decoder see another field. The status code attribute is put together by hand because its
    // value is an integer, while the helper writes strings.
    std::string body = pb_bytes(5, "GET /items/:id") + pb_uint(6, 2) + pb_fixed64(7, start) +
                       pb_fixed64(8, start + 12'000'000) +
                       pb_bytes(9, otlp_string_attribute("http.method", "GET")) +
                       pb_bytes(9, otlp_string_attribute("http.route", "/items/:id")) +
                       pb_bytes(9, pb_bytes(1, "http.status_code") + pb_bytes(2, pb_uint(3, 200))) +
                       pb_bytes(9, otlp_string_attribute("net.peer.name", "127.0.0.1")) +
                       pb_bytes(15, pb_uint(3, 1)) + pb_fixed32(16, 0x101);
    scope += pb_bytes(2, otlp_span(trace, span, body));
  }
  return pb_bytes(1, pb_bytes(1, resource) + pb_bytes(2, scope));
}

// Measures the whole way of a request, from the client's send to the reply.
void BM_ReceiveStoreExports(benchmark::State& state) {
  ScopedTempDir dir;
  auto opened = qz::storage::open_main_database((dir.path() / "quillarbor.db").string());
  if (!opened.has_value()) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  auto database = std::make_shared<qz::storage::Database>(std::move(*opened));
  // The receiver is given a reference to the database, so it is declared later and destroyed
  // earlier. Port 0 lets the system pick a free port, which is read back below for the client. The
  // token callback answers with the same project for any token, so the bearer value sent does not
  // matter.
  auto receiver = qz::monitor::telemetry::TelemetryReceiver::start(
      *database,
      {.first_choice_port = 0,
       .second_choice_port = std::nullopt,
       .project_of_token = [](std::string_view) -> std::optional<std::string> { return "/work/shop"; },
       .now = {}});
  if (!receiver.has_value()) {
    state.SkipWithError(receiver.error().c_str());
    return;
  }
  // Opened once before the loop, so connecting is not part of the measured time.
  TestHttpConnection connection((*receiver)->port());
  const std::map<std::string, std::string> headers{{"Content-Type", "application/x-protobuf"},
                                                   {"Authorization", "Bearer t"}};
  int batch = 0;
  for (auto _ : state) {
    // The body is built with the clock stopped. A new batch number gives new span ids, so each
    // request brings new spans rather than repeating earlier ones.
    state.PauseTiming();
    std::string body = export_request(++batch);
    state.ResumeTiming();
    auto reply = connection.request(boost::beast::http::verb::post, "/v1/traces", std::move(body), headers);
    if (reply.status != 200) {
      state.SkipWithError(reply.body.c_str());
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSpansPerRequest);
}
// Wall-clock time is used because the CPU time of this thread would leave out the time it waits
// for the reply.
BENCHMARK(BM_ReceiveStoreExports)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Decodes the same body over and over with no store involved. The mapper is made anew for each
// pass, so its construction is part of the result.
void BM_DecodeOnly(benchmark::State& state) {
  const std::string body = export_request(1);
  for (auto _ : state) {
    qz::monitor::telemetry::SpanMapper mapper({.project_path = "/work/shop", .monitored_projects = {}, .received_at = 0});
    auto rows = qz::monitor::telemetry::parse_otlp_protobuf(body, mapper);
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSpansPerRequest);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeOnly);

void BM_StoreOnly(benchmark::State& state) {
  ScopedTempDir dir;
  auto opened = qz::storage::open_main_database((dir.path() / "quillarbor.db").string());
  if (!opened.has_value()) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  int batch = 0;
  for (auto _ : state) {
    // Building and decoding the request happen with the clock stopped, which leaves only the
    // insert to be measured. As above, each batch has its own ids.
    state.PauseTiming();
    qz::monitor::telemetry::SpanMapper mapper({.project_path = "/work/shop", .monitored_projects = {}, .received_at = 0});
    auto rows = qz::monitor::telemetry::parse_otlp_protobuf(export_request(++batch), mapper);
    state.ResumeTiming();
    benchmark::DoNotOptimize(qz::monitor::insert_telemetry_spans(*opened, *rows));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kSpansPerRequest);
}
BENCHMARK(BM_StoreOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
