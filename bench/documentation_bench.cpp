// The documentation tree on the per-prompt path and one save through the
// command frame: 1,000 documents of about 4 KB each on disk, scanned and
// searched as a prompt's documentation context does it, and a prompt's
// brief when nothing in them matches; then a body saved under the guard,
// the mutation lock and the index rebuild.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "documentation/documentation_commands.hpp"
#include "documentation/documentation_index.hpp"
#include "documentation/documentation_search.hpp"
#include "documentation/file_primitives.hpp"
#include "documentation/tree_scan.hpp"
#include "session_flows/prompt/documentation_brief.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

namespace doc = qz::documentation;

// A workspace with 1,000 documents in the coding folder.
struct Corpus {
  qz::testing::ScopedTempDir workspace;
  doc::DocumentationScope scope;
  Corpus() {
    scope.project_path = workspace.path().string();
    auto root = doc::resolve_root(scope, true);
    (void)doc::initialize_documentation_root(*root);
    const std::string paragraph =
        "The service reads its configuration at start-up and keeps a cache of the resolved routes. When a request "
        "arrives it checks the session token, looks the tenant up and forwards the call to the worker pool.\n\n";
    for (int i = 0; i < 1000; ++i) {
      doc::FrontmatterDisk f;
      f.id = "doc_" + std::to_string(100000 + i);
      f.title = "Operations guide " + std::to_string(i);
      f.description = "How the gateway and its workers are deployed, configured and observed.";
      f.category = doc::DocumentationCategory::kCoding;
      f.tags = {"deploy", "gateway", "ops"};
      f.source_paths = {"src/gateway/pool.ts", "src/gateway/router.ts"};
      f.created_at = f.updated_at = "2024-05-01T10:00:00Z";
      std::string body;
      while (body.size() < 4096) body += paragraph;
      if (i % 7 == 0) body += "Rollback uses the previous release tag.\n";
      auto text = doc::render_document(f, body);
      std::ofstream(root->folder / "coding" / ("guide-" + std::to_string(i) + ".md")) << *text;
    }
    (void)doc::rewrite_documentation_index(root->folder);
  }
};

Corpus& corpus() {
  static Corpus* shared = new Corpus();
  return *shared;
}

void BM_Scan(benchmark::State& state) {
  auto& c = corpus();
  auto root = doc::resolve_root(c.scope, false);
  for (auto _ : state) {
    auto scanned = doc::scan_documentation_tree(root->folder);
    benchmark::DoNotOptimize(scanned);
  }
}
BENCHMARK(BM_Scan)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ScanAndSearch(benchmark::State& state) {
  auto& c = corpus();
  for (auto _ : state) {
    auto page = doc::search_documentation(c.scope, "rollback of the gateway deploy after a cache fault", {}, 12, 0);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ScanAndSearch)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A prompt's documentation brief when the ranked search finds nothing in
// the tree and the catalogue stands in; BM_Scan is its floor.
void BM_PromptBriefWhenNothingMatches(benchmark::State& state) {
  auto& c = corpus();
  qz::session_flows::ProjectDocumentationContext source(doc::documentation_scan());
  for (auto _ : state) {
    auto brief = qz::session_flows::build_documentation_brief(&source, c.scope.project_path, "quantum lattice sandwich",
                                                              true, true, 12000);
    if (!brief || brief->rfind("<project_documentation_catalogue>", 0) != 0) {
      state.SkipWithError("the brief was not the catalogue");
      break;
    }
    benchmark::DoNotOptimize(brief);
  }
}
BENCHMARK(BM_PromptBriefWhenNothingMatches)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SaveThroughTheFrame(benchmark::State& state) {
  auto& c = corpus();
  auto runtime = qz::rt::Runtime::start(2);
  auto root = doc::resolve_root(c.scope, false);
  auto document = doc::load_document_by_id(root->folder, "doc_100500");
  std::string revision = document->revision;
  int round = 0;
  // The target is a median: a shared disk's occasional slow flush moves the
  // mean far more than the median.
  std::vector<double> saves_ms;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto saved = qz::testing::block_on(runtime->executor(),
                                       doc::run_save_document(nullptr, c.scope, "doc_100500",
                                                              "Body " + std::to_string(++round), revision));
    saves_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    if (!saved) {
      state.SkipWithError(saved.error().c_str());
      break;
    }
    revision = saved->revision;
  }
  runtime->shutdown();
  if (!saves_ms.empty()) {
    std::nth_element(saves_ms.begin(), saves_ms.begin() + saves_ms.size() / 2, saves_ms.end());
    state.counters["p50_ms"] = saves_ms[saves_ms.size() / 2];
  }
}
BENCHMARK(BM_SaveThroughTheFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
