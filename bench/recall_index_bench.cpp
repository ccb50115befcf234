// A project's recall vault of 10,000 notes in a real main database: the cold
// reindex that mirrors every file, the reindex of the unchanged vault, and the
// two reads the recall brief makes per prompt (notes for three paths, a
// full-text query of two phrases, each shared by a few dozen notes). A second thread asks for the database lock all the
// while; its longest wait is the longest hold of the lock.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recall/index/note_ingest.hpp"
#include "recall/index/note_queries.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

using namespace qz;
using Clock = std::chrono::steady_clock;

constexpr int kNotes = 10000;
const char* const kWords[] = {"parser",  "socket", "config", "router", "session", "worker", "cache",  "schema",
                              "journal", "ledger", "budget", "scope",  "watcher", "packet", "retry",  "commit"};

std::string source_path(int i) { return "src/module" + std::to_string(i % 200) + "/file" + std::to_string(i) + ".rs"; }

recall::ParsedNote make_note(int i) {
  recall::ParsedNote note;
  note.id = "note-" + std::to_string(i);
  note.type = static_cast<recall::NoteType>(i % 6);
  note.trust = static_cast<recall::TrustLevel>(i % 5);
  note.discovered = note.last_verified = std::chrono::year(2025) / 3 / (1 + i % 28);
  note.title = std::string(kWords[i % 16]) + " " + kWords[(i / 16) % 16] + " note " + std::to_string(i);
  note.source_paths = {source_path(i), source_path(i + 1)};
  note.source_commits = {"c" + std::to_string(i)};
  note.tags = {kWords[i % 16], kWords[(i * 7) % 16]};
  for (int k = 0; k < 12; ++k) note.body += std::string(kWords[(i + k * 3) % 16]) + " changes when the caller retries. ";
  // A topic shared by about twenty notes: what a prompt's terms usually hit.
  note.body += "Topic area" + std::to_string(i % 500) + " sub" + std::to_string(i % 37) + ". ";
  note.body += "See [[note-" + std::to_string((i + 1) % kNotes) + "]].\n";
  return note;
}

// The longest wait for the database lock while it runs.
class LockProbe {
 public:
  explicit LockProbe(storage::Database& database) : thread_([this, &database] {
      while (!stop_) {
        const auto asked = Clock::now();
        auto done = database.with_connection([](storage::Connection&) -> Result<void> { return {}; });
        (void)done;
        const auto waited = Clock::now() - asked;
        longest_ = std::max(longest_.load(), std::chrono::duration_cast<std::chrono::microseconds>(waited).count());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }) {}
  ~LockProbe() {
    stop_ = true;
    thread_.join();
  }
  [[nodiscard]] double longest_ms() const { return static_cast<double>(longest_.load()) / 1000.0; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> longest_{0};
  std::thread thread_;
};

struct Vault {
  testing::ScopedTempDir dir;
  std::filesystem::path root = dir.path() / ".recall";
  std::shared_ptr<storage::Database> database;
  std::int64_t vault_id = 0;

  Vault() {
    std::filesystem::create_directories(root);
    for (int i = 0; i < kNotes; ++i) (void)recall::write_recall_note_file(root, make_note(i));
    database = std::make_shared<storage::Database>(*storage::open_main_database((dir.path() / "quillarbor.db").string()));
    vault_id = *recall::open_recall_vault_row(*database, dir.path().string(), root.string(), false);
  }
};

Vault& vault() {
  static Vault* const shared = new Vault();
  return *shared;
}

void reindex(benchmark::State& state) {
  Vault& v = vault();
  double longest = 0;
  std::int64_t indexed = 0;
  for (auto _ : state) {
    LockProbe probe(*v.database);
    auto summary = recall::reindex_recall_vault(*v.database, v.vault_id, v.root);
    if (!summary.has_value()) state.SkipWithError(summary.error().display().c_str());
    indexed = summary.has_value() ? summary->notes_indexed : 0;
    longest = probe.longest_ms();
  }
  state.counters["notes_indexed"] = static_cast<double>(indexed);
  state.counters["longest_lock_wait_ms"] = longest;
}

void BM_ColdReindex(benchmark::State& state) { reindex(state); }
void BM_UnchangedReindex(benchmark::State& state) { reindex(state); }

template <class Query>
void percentiles(benchmark::State& state, Query query) {
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto rows = query();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!rows.has_value()) state.SkipWithError(rows.error().display().c_str());
    benchmark::DoNotOptimize(rows);
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_ms"] = micros[micros.size() / 2] / 1000.0;
  state.counters["p95_ms"] = micros[micros.size() * 95 / 100] / 1000.0;
}

void BM_NotesForThreePaths(benchmark::State& state) {
  Vault& v = vault();
  int i = 0;
  percentiles(state, [&] {
    ++i;
    return recall::query_recall_notes_for_paths(*v.database, v.vault_id,
                                                {source_path(i * 37 % kNotes), source_path(i * 91 % kNotes), "README.md"}, 25);
  });
}

void BM_FtsPhraseQuery(benchmark::State& state) {
  Vault& v = vault();
  int i = 0;
  percentiles(state, [&] {
    ++i;
    const std::string match = recall::fts_phrase_query({"area" + std::to_string(i % 500), "sub" + std::to_string(i % 37)});
    return recall::search_recall_notes(*v.database, v.vault_id, match, 10);
  });
}

// Cold first: the benchmarks run in registration order over the one vault.
BENCHMARK(BM_ColdReindex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedReindex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesForThreePaths)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FtsPhraseQuery)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
