// The evidence providers' own work: the semantic provider over a 16 MiB,
// 200,000-line LSIF dump (read, parse, items), and the git provider's log
// parsing and co-change counting over a 500-commit history (git itself not
// run: the log text is made up front).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "project_context/evidence/git/git_history.hpp"
#include "project_context/evidence/semantic_provider.hpp"
#include "seeded_repository.hpp"

namespace {

using namespace qz::project_context;

// Upper bound on the lines of the dump, and the divisor of the line width in make_dump: 16 MiB
// over 200,000 lines is 83 bytes a line, 82 without the newline.
constexpr std::size_t kDumpLines = 200'000;
// Must equal what one pass of the document loop writes: 1 document, 33 ranges, 1 contains edge, 32
// monikers with 32 edges and 1 closing resultSet make 100.
constexpr std::size_t kLinesPerDocument = 100;

// Each document: its vertex, 33 ranges, one contains edge, 32 monikers with
// their edges and one spare moniker; lines padded to fill 16 MiB.
std::string make_dump(const std::filesystem::path& root) {
  std::string dump;
  dump.reserve(kLsifByteLimit);
  std::size_t id = 1;
  std::size_t lines = 0;
  const std::size_t pad_target = kLsifByteLimit / kDumpLines - 1;
  // Widens a short object to exactly pad_target characters by reopening its last brace and adding
  // a "pad" member, whose fixed text takes the 10 characters set aside. A 60-character line loses
  // its brace (59), then gains 8 + 13 + 2 and ends at 82. Lines of 72 or more stay as they are.
  auto line = [&](std::string text) {
    if (text.size() + 10 < pad_target) {
      text.pop_back();
      text += ",\"pad\":\"" + std::string(pad_target - text.size() - 10, 'p') + "\"}";
    }
    dump += text;
    dump += '\n';
    ++lines;
  };
  for (std::size_t doc = 0; lines + kLinesPerDocument <= kDumpLines; ++doc) {
    const auto doc_id = id++;
    line("{\"id\":" + std::to_string(doc_id) + ",\"type\":\"vertex\",\"label\":\"document\",\"uri\":\"file://" +
         root.string() + "/src/m" + std::to_string(doc) + ".ts\"}");
    // Moniker m hangs on range first_range + m. In the first document the ranges are 2 to 34 and
    // the edge with id 37 ties range 2 to moniker 36; the 33rd range gets no moniker.
    const auto first_range = id;
    std::string members;
    for (int r = 0; r < 33; ++r) {
      line("{\"id\":" + std::to_string(id) + ",\"type\":\"vertex\",\"label\":\"range\"}");
      // The id moves on here and not in the call above, so the vertex and the contains list carry
      // the same number.
      members += (r ? "," : "") + std::to_string(id++);
    }
    line("{\"id\":" + std::to_string(id++) + ",\"type\":\"edge\",\"label\":\"contains\",\"outV\":" +
         std::to_string(doc_id) + ",\"inVs\":[" + members + "]}");
    for (int m = 0; m < 32; ++m) {
      const auto moniker = id++;
      line("{\"id\":" + std::to_string(moniker) + ",\"type\":\"vertex\",\"label\":\"moniker\",\"identifier\":\"ts:m" +
           std::to_string(doc) + ":sym" + std::to_string(m) + "\"}");
      line("{\"id\":" + std::to_string(id++) + ",\"type\":\"edge\",\"label\":\"moniker\",\"outV\":" +
           std::to_string(first_range + static_cast<std::size_t>(m)) + ",\"inV\":" + std::to_string(moniker) + "}");
    }
    line("{\"id\":" + std::to_string(id++) + ",\"type\":\"vertex\",\"label\":\"resultSet\"}");
  }
  // Cuts behind a newline, so the dump does not end in half a JSON object.
  if (dump.size() > kLsifByteLimit) dump.resize(dump.rfind('\n', kLsifByteLimit) + 1);
  return dump;
}

void BM_SemanticProviderLsifDump(benchmark::State& state) {
  const auto root = qz::bench::make_bench_folder("pc-providers-semantic");
  std::filesystem::create_directories(root / "src");
  const auto dump = make_dump(root);
  // The temporary stream closes at the end of this statement, so the whole dump is written before
  // the timed loop reads it.
  std::ofstream(root / "dump.lsif", std::ios::binary) << dump;
  ProviderContext request;
  request.scope.project_key = std::string(64, 'a');
  request.scope.workspace_key = std::string(64, 'b');
  request.scope.workspace_path = root.string();
  std::size_t claims = 0;
  for (auto _ : state) {
    const auto output = collect_semantic_evidence(request, {});
    claims = output.claims.size();
    benchmark::DoNotOptimize(claims);
  }
  state.counters["bytes"] = static_cast<double>(dump.size());
  // Counted on the finished text, since the cut in make_dump may have taken lines off.
  state.counters["lines"] = static_cast<double>(std::count(dump.begin(), dump.end(), '\n'));
  state.counters["claims"] = static_cast<double>(claims);
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_SemanticProviderLsifDump)->Unit(benchmark::kMillisecond)->Iterations(3);

// 500 commits over 300 files, each touching 4 to 24 of them.
std::string make_log() {
  std::string log;
  for (int c = 0; c < 500; ++c) {
    // The literals are split after \x1f because a hex escape takes in every hex digit that
    // follows, and both "2" and the "C" of "Change" are such digits. The commit's number behind
    // the 40 letters keeps the hashes distinct.
    log += "\x01" + std::string(40, static_cast<char>('a' + c % 6)) + std::to_string(c) +
           "\x1f"
           "2026-01-01T00:00:00Z\x1f"
           "Change number " +
           std::to_string(c) + "\n";
    const int touched = 4 + c % 21;
    for (int p = 0; p < touched; ++p) {
      // Every tenth commit opens with a rename. Steps of 13 modulo 300 keep the paths within a
      // commit distinct, while commits still overlap: commit 4 at p = 7 and commit 17 at p = 0
      // both touch src/mod119.
      log += (p == 0 && c % 10 == 0)
                 ? "R090\tsrc/old" + std::to_string(c) + ".rs\tsrc/new" + std::to_string(c) + ".rs\n"
                 : "M\tsrc/mod" + std::to_string((c * 7 + p * 13) % 300) + "/file.rs\n";
    }
  }
  return log;
}

void BM_GitHistoryParseAndCoChange(benchmark::State& state) {
  const auto log = make_log();
  ContextScope scope;
  scope.project_key = std::string(64, 'a');
  scope.workspace_key = std::string(64, 'b');
  std::size_t items = 0;
  for (auto _ : state) {
    const auto records = parse_git_log(log);
    items = history_items(scope, records, std::string(40, 'f'), std::string(40, 'f')).size();
    benchmark::DoNotOptimize(items);
  }
  state.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_GitHistoryParseAndCoChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
