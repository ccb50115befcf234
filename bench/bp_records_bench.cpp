// Browser-proof evidence reports: the strict read and the write-back of a
// report of about 5 MB (200 journeys of 17 steps each, every step with its
// texts, screenshots and log references), target ≥ 80 MB/s; and the
// compatibility path, where the same report in an older shape is parsed as a
// plain value and rebuilt journey by journey.

#include <benchmark/benchmark.h>

#include <string>

#include "browser_proof/store/bp_evidence_records.hpp"
#include "browser_proof/store/lenient_evidence.hpp"
#include "core/json/codec.hpp"
#include "core/json/parse.hpp"

namespace {

using qz::browser_proof::BpEvidenceReport;

std::string step_json(int journey, int step) {
  const std::string id = std::to_string(journey) + "-" + std::to_string(step);
  const std::string filler(240, 'x');
  return R"({"index":)" + std::to_string(step + 1) + R"(,"description":"Click the button )" + id +
         R"( and wait for the page to settle )" + filler + R"(","status":"passed","screenshot":"shots/)" + id +
         R"(.png","screenshots":["shots/)" + id + R"(.png","shots/)" + id + R"(-after.png"],"screen":"Checkout",)" +
         R"("functionName":"clickPay","uiTargets":["button[data-testid=pay]"],"selector":"#pay","expected":"Paid )" +
         filler + R"(","actual":"Paid )" + filler + R"(","browserLogRefs":["logs/browser.log#)" + id +
         R"("],"consoleLogRefs":["logs/console.log#)" + id + R"("],"networkLogRefs":["logs/net.log#)" + id +
         R"("],"dbLogRefs":[],"detail":"Step )" + id + R"( finished )" + filler + R"("})";
}

std::string report_json() {
  std::string journeys;
  for (int j = 0; j < 200; ++j) {
    if (j > 0) journeys += ',';
    std::string steps;
    for (int s = 0; s < 17; ++s) steps += (s > 0 ? "," : "") + step_json(j, s);
    journeys += R"({"journeyId":"journey-)" + std::to_string(j) +
                R"(","status":"passed","startedAt":"2026-01-01T00:00:00Z","finishedAt":"2026-01-01T00:01:00Z","steps":[)" +
                steps +
                R"(],"expectedResult":"The order is paid","actualResult":"The order is paid","consoleErrorCount":0,)"
                R"("failedNetworkCount":1,"failedRequests":[{"url":"https://shop.test/api/cart","method":"GET","status":502}],)"
                R"("screenshots":["shots/final.png"],"consoleLog":"logs/console.log","sourceFileHints":["src/pay.ts"],)"
                R"("handoffPrompt":"Look at the payment flow"})";
  }
  return R"({"runId":"r1","schemaVersion":2,"environment":"dev","runType":"full","commit":"abc",)"
         R"("gatewayStatus":{"status":"healthy","checkedAt":"2026-01-01T00:00:00Z"},"overallStatus":"passed",)"
         R"("summaryMarkdown":"summary.md","journeys":[)" +
         journeys + R"(],"notes":["complete"]})";
}

void BM_StrictReadAndWriteBack(benchmark::State& state) {
  const std::string text = report_json();
  for (auto _ : state) {
    auto report = qz::json::decode_text<BpEvidenceReport>(text);
    if (!report.has_value()) {
      state.SkipWithError(report.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(qz::json::encode_text(*report));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["report_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_StrictReadAndWriteBack)->Unit(benchmark::kMillisecond);

// The compatibility path: the plain parse and the lenient rebuilding of
// every journey (an older report fails the strict read first).
void BM_CompatibilityRebuild(benchmark::State& state) {
  const std::string text = report_json();
  for (auto _ : state) {
    auto value = qz::json::parse(text);
    if (!value.has_value()) {
      state.SkipWithError("the report did not parse");
      return;
    }
    std::size_t rebuilt = 0;
    for (const qz::json::Value& journey : *value->find("journeys")->as_array()) {
      rebuilt += qz::browser_proof::read_lenient_evidence_journey(journey).has_value() ? 1 : 0;
    }
    benchmark::DoNotOptimize(rebuilt);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CompatibilityRebuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
