// The recall brief of one prompt over a vault of 10,000 notes in a real main
// database, without the model: gathering for a prompt naming three paths and
// five terms, stale demotion, reading the selected bodies from the vault and
// assembling the brief within the default budget; and the commit watcher's
// look at a HEAD that is already harvested.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recall/enricher/brief_assembly.hpp"
#include "recall/enricher/note_gathering.hpp"
#include "recall/harvester/commit_watcher.hpp"
#include "recall/index/note_ingest.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

using namespace qz;
using Clock = std::chrono::steady_clock;

// Also the modulus for links and prompt paths, so they always name a note that exists.
constexpr int kNotes = 10000;
// The index is taken modulo 16 wherever this table is read; a change in its length has to be made
// there too.
const char* const kWords[] = {"parser",  "socket", "config", "router", "session", "worker", "cache",  "schema",
                              "journal", "ledger", "budget", "scope",  "watcher", "packet", "retry",  "commit"};

// Spreads the files over 200 folders: 201 gives src/module1/file201.rs.
std::string source_path(int i) { return "src/module" + std::to_string(i % 200) + "/file" + std::to_string(i) + ".rs"; }

// Depends on i alone, so every run builds the same vault and the figures can be compared.
recall::ParsedNote make_note(int i) {
  recall::ParsedNote note;
  note.id = "note-" + std::to_string(i);
  // Type and trust cycle with lengths 6 and 5, which share no factor, so all 30 pairs occur before
  // the pattern repeats.
  note.type = static_cast<recall::NoteType>(i % 6);
  note.trust = static_cast<recall::TrustLevel>(i % 5);
  // The day stays within 1 to 28, which is valid in every month: note 30 gets 3 July 2025.
  note.discovered = note.last_verified = std::chrono::year(2025) / (1 + i % 12) / (1 + i % 28);
  // The second word changes every 16 notes: note 35 is titled "router config note 35".
  note.title = std::string(kWords[i % 16]) + " " + kWords[(i / 16) % 16] + " note " + std::to_string(i);
  // Neighbours overlap by one path, so a prompt naming file 37 matches notes 36 and 37.
  note.source_paths = {source_path(i), source_path(i + 1)};
  note.tags = {kWords[i % 16]};
  // Steps of 3 through 16 words do not repeat within 12 rounds, so a body holds twelve different
  // words. Each word is therefore in 7,500 of the 10,000 bodies, a very common search term.
  for (int k = 0; k < 12; ++k) note.body += std::string(kWords[(i + k * 3) % 16]) + " changes when the caller retries. ";
  // The rarer terms: an area is shared by exactly 20 notes, a sub by about 270.
  note.body += "Topic area" + std::to_string(i % 500) + " sub" + std::to_string(i % 37) + ". ";
  // The last note links back to note-0, so the links form one closed ring.
  note.body += "See [[note-" + std::to_string((i + 1) % kNotes) + "]].\n";
  return note;
}

// The project folder, its vault in .recall and the database beside it. dir comes first because
// root is derived from it.
struct Vault {
  qz::testing::ScopedTempDir dir;
  std::filesystem::path root = dir.path() / ".recall";
  std::shared_ptr<storage::Database> database;
  std::int64_t vault_id = 0;

  // The order matters: the files must exist before the reindex that mirrors them, and the reindex
  // needs the id of the vault row.
  Vault() {
    std::filesystem::create_directories(root);
    for (int i = 0; i < kNotes; ++i) (void)recall::write_recall_note_file(root, make_note(i));
    // Shared ownership, because the commit watcher below is handed the same database.
    database = std::make_shared<storage::Database>(*storage::open_main_database((dir.path() / "quillarbor.db").string()));
    vault_id = *recall::open_recall_vault_row(*database, dir.path().string(), root.string(), false);
    (void)recall::reindex_recall_vault(*database, vault_id, root);
  }
};

void BM_BriefWithoutModel(benchmark::State& state) {
  // Built on the first call only and kept until the process ends, so repeated calls do not write
  // 10,000 notes again. It is ready before the loop starts and so is not timed.
  static Vault* const vault = new Vault();
  std::vector<double> micros;
  int i = 0;
  for (auto _ : state) {
    ++i;
    const auto start = Clock::now();
    // The prompt changes with i, so no two of the 500 iterations ask the same thing. For i = 1 the
    // paths are files 37, 91 and 13, and the terms are socket, session and area8, besides area1
    // and sub1.
    recall::PromptSignals signals{
        .paths = {source_path(i * 37 % kNotes), source_path(i * 91 % kNotes), source_path(i * 13 % kNotes)},
        .identifiers = {"area" + std::to_string(i % 500), "sub" + std::to_string(i % 37)},
        .terms = {kWords[i % 16], kWords[(i + 3) % 16], "area" + std::to_string((i + 7) % 500)}};
    auto gathered = recall::gather_recall_candidates(*vault->database, vault->vault_id, vault->root, signals);
    if (!gathered.has_value()) {
      state.SkipWithError(gathered.error().display().c_str());
      break;
    }
    // Takes the place of the model's choice: every candidate is selected, with the authority
    // decided by its reason rank, landmine for 0 and 1 and where-to-look above that.
    std::vector<recall::RecallSelection> selections;
    for (const auto& candidate : gathered->candidates) {
      selections.push_back({candidate.note_key, std::nullopt,
                            candidate.reason_rank <= 1 ? recall::RecallAuthority::kLandmine
                                                       : recall::RecallAuthority::kWhereToLook,
                            false});
    }
    // Changes the selections in place, so it has to come before the bodies are read and the brief
    // is assembled from them.
    recall::demote_stale_selections(selections, gathered->candidates, 30);
    const auto items = recall::hydrate_brief_items(vault->root, gathered->candidates, selections);
    auto brief = recall::assemble_recall_brief(items, gathered->manifest, gathered->journal, 2000);
    benchmark::DoNotOptimize(brief);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // With 500 sorted samples the median is element 250 and the 95th percentile element 475.
  state.counters["p50_ms"] = micros[micros.size() / 2] / 1000.0;
  state.counters["p95_ms"] = micros[micros.size() * 95 / 100] / 1000.0;
}

BENCHMARK(BM_BriefWithoutModel)->Iterations(500)->Unit(benchmark::kMillisecond);

// One watcher look at a project whose HEAD is the newest harvested commit:
// git rev-parse HEAD and the harvest log's indexed read, nothing harvested.
void BM_WatcherTickHeadUnchanged(benchmark::State& state) {
  static Vault* const vault = new Vault();
  qz::testing::ScopedTempDir repo;
  const std::string folder = repo.path().string();
  // The identity is passed on the command line, so the commit works without any git configuration.
  const std::string make = "cd '" + folder + "' && git init -q && echo one > a.txt && git add a.txt && " +
                           "git -c user.name=B -c user.email=b@example.invalid commit -q -m first";
  if (std::system(make.c_str()) != 0) {
    state.SkipWithError("cannot make the repository");
    return;
  }
  // This hash goes into the harvest log under the same path string the watcher is given; both must
  // match for the look to find its row.
  const std::string head = recall::read_head_commit(repo.path()).value_or("");
  (void)vault->database->with_connection([&](storage::Connection& connection) -> Result<void> {
    (void)connection.execute_batch("INSERT INTO recall_harvests (project_path, commit_hash, occurred_at) VALUES ('" +
                                   repo.path().string() + "', '" + head + "', '2026-01-01T00:00:00+00:00')");
    return {};
  });
  // Gives the watcher the stop signal it expects; it stays false throughout.
  sync::Watch<bool> stop(false);
  recall::CommitWatcher watcher{.project_path = repo.path().string(),
                                .database = vault->database,
                                .stop = stop.subscribe(),
                                .harvest = {}};
  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Calls a single look directly, so no polling interval enters the figure.
    auto tick = recall::look_at_head(watcher);
    // Any other kind means the watcher took the commit for new, and the time would no longer be
    // that of an idle look.
    if (tick.kind != recall::WatcherTick::Kind::kNoChange) {
      state.SkipWithError("HEAD was not seen as harvested");
      break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_ms"] = micros[micros.size() / 2] / 1000.0;
}

BENCHMARK(BM_WatcherTickHeadUnchanged)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
