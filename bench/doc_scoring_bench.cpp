// One documentation query as the prompt's documentation context runs it:
// six terms scored against 1,000 documents of about 4 KB each.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "documentation/documentation_scoring.hpp"

namespace {

// Nothing here is random, so each run scores the same text. The paragraph is 205 bytes, so the
// fill loop stops after 20 copies, at 4,100 bytes, the first size not below 4,096.
std::vector<qz::documentation::scoring::DocumentationDocument> make_documents() {
  std::vector<qz::documentation::scoring::DocumentationDocument> documents;
  const std::string paragraph =
      "The service reads its configuration at start-up and keeps a cache of the resolved routes. When a request "
      "arrives it checks the session token, looks the tenant up and forwards the call to the worker pool.\n\n";
  for (int i = 0; i < 1000; ++i) {
    qz::documentation::scoring::DocumentationDocument doc;
    doc.id = "doc-" + std::to_string(i);
    doc.title = "Operations guide " + std::to_string(i);
    doc.description = "How the gateway and its workers are deployed, configured and observed.";
    doc.tags = {"ops", "gateway", "deploy"};
    doc.features = {"routing"};
    doc.application_sections = {"admin"};
    doc.source_paths = {"src/gateway/router.ts", "src/gateway/pool.ts"};
    doc.relative_path = "ops/guide-" + std::to_string(i) + ".md";
    while (doc.content.size() < 4096) doc.content += paragraph;
    // Documents 0, 7, 14 up to 994, which is 143 of the 1,000, contain the word rollback; the
    // other five query terms occur in every document.
    if (i % 7 == 0) doc.content += "Rollback uses the previous release tag.\n\n";
    documents.push_back(std::move(doc));
  }
  return documents;
}

void BM_ScoreOneQuery(benchmark::State& state) {
  // Built before the loop, so the corpus costs no measured time; one iteration is a full pass over
  // the 1,000 documents.
  const auto documents = make_documents();
  const std::vector<std::string> terms = {"cache", "deploy", "rollback", "session", "tenant", "worker"};
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto& doc : documents)
      hits += qz::documentation::scoring::score_documentation_document(terms, doc).has_value();
    // Using the count keeps the compiler from dropping scoring calls whose results nobody reads.
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_ScoreOneQuery)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
