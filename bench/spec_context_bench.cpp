// The spec writer over a mid-sized project: 5,000 source files in nested
// folders (with node_modules beside them, which the walks skip) and a recall
// vault of 1,000 notes on those files, recall on. One gather_spec_context
// (the whole-tree route walk, git log and the recall section), and one
// verify_action_parity of 10 actions whose callers are searched across the
// whole tree (no caller path given).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/runtime/runtime.hpp"
#include "documentation/spec_writer/parity_verification.hpp"
#include "documentation/spec_writer/spec_context.hpp"
#include "recall/index/note_ingest.hpp"
#include "recall/index/parsed_note.hpp"
#include "recall/vault/vault_files.hpp"
#include "recall/vault/vault_rows.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"

namespace {

namespace doc = qz::documentation;
namespace recall = qz::recall;

// Builds one large project with a recall vault and times two spec writer calls over it. The
// fixture is made on first use and then shared by both benchmarks, so its cost stays outside the
// timed loops and both see the same files and database. Settings, sources, the git commit and the
// vault row come first, then the notes, which need the row's id. Each benchmark starts its own
// runtime, waits for one coroutine per pass and checks the answer, so that a call which skipped
// its work does not pass as a fast one.
void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// Spreads files ten to a part folder and ten parts to a module: 1234 gives
// src/module12/part3/file1234.ts. The sources, CLAUDE.md and the notes all take their paths from
// here, so an index names the same file in each.
std::string source_path(int i) {
  return "src/module" + std::to_string(i / 100) + "/part" + std::to_string((i / 10) % 10) + "/file" +
         std::to_string(i) + ".ts";
}

struct Project {
  qz::testing::ScopedTempDir root;
  qz::testing::ScopedTempDir data;
  std::shared_ptr<qz::storage::Database> database;

  Project() {
    // Points the application's data folder at the temporary one, where the settings that turn
    // recall on are written next.
    setenv("QUILLARBOR_APP_DATA_DIR", data.path().c_str(), 1);
    write(data.path() / "settings.json", R"({"recall":{"enabled":true,"mode":"suggested"}})");
    std::string body;
    while (body.size() < 2048) body += "export function handle(value: number) { return value * 2; }\n";
    // The body is a 60-byte line repeated until it reaches 2048 bytes: 35 lines, 2100 bytes, so
    // the sources come to about 10.5 MB.
    for (int i = 0; i < 5000; ++i) write(root.path() / source_path(i), body);
    for (int i = 0; i < 200; ++i) write(root.path() / ("node_modules/pkg" + std::to_string(i) + "/index.js"), body);
    write(root.path() / "app/page.tsx", "export default function Page() {}\n");
    write(root.path() / "server/dispatch.py", "def dispatch(action):\n    return handlers[action]()\n");
    std::string claude_md = "# Rules\n";
    // Names 40 files, indexes 0, 7, 14 up to 273; the notes below are attached to these same
    // files.
    for (int i = 0; i < 40; ++i) claude_md += "- touch `" + source_path(i * 7) + "` with care\n";
    write(root.path() / "CLAUDE.md", claude_md);
    // The commands below commit CLAUDE.md alone, so the log holds one commit and the sources stay
    // untracked. The identity is given on the command line, so the commit does not depend on the
    // machine's git configuration.
    const std::string project = root.path().string();
    (void)std::system(("cd '" + project +
                       "' && git init -q && git add CLAUDE.md && git -c user.name=b -c "
                       "user.email=b@b.invalid commit -qm init")
                          .c_str());

    auto opened = qz::storage::open_main_database((data.path() / "quillarbor.db").string());
    database = std::make_shared<qz::storage::Database>(std::move(*opened));
    const auto vault = root.path() / ".recall";
    std::filesystem::create_directories(vault);
    const auto vault_id = recall::open_recall_vault_row(*database, project, vault.string(), false).value();
    for (int i = 0; i < 1000; ++i) {
      recall::ParsedNote note;
      note.id = "note-" + std::to_string(i);
      // Every fifth note is a landmine, 200 in all. Since the files repeat every 40 notes and 40
      // is a multiple of 5, they gather on 8 files, 25 on each.
      note.type = i % 5 == 0 ? recall::NoteType::kLandmine : recall::NoteType::kModule;
      note.trust = recall::TrustLevel::kMedium;
      note.title = "Lesson " + std::to_string(i);
      note.body = "What happened and what to watch for around this file.\n";
      // The modulus 280 is 40 * 7, so the paths cycle through exactly the files CLAUDE.md names,
      // 25 notes to a file: note 41 gives 287 % 280 = 7, the second one listed. Changing the step
      // or the count in one place breaks the match.
      note.source_paths = {source_path((i * 7) % 280)};
      // Both dates are the day of the run, so the notes have not aged whenever the benchmark is
      // run.
      note.discovered = recall::utc_date(qz::time::system_clock());
      note.last_verified = note.discovered;
      // The file is written first because its returned path, made relative to the vault, is what
      // the ingest takes.
      const auto written = recall::write_recall_note_file(vault, note).value();
      (void)recall::ingest_recall_note(*database, vault_id, note, written.lexically_relative(vault).string());
    }
  }
};

Project& project() {
  // Built on the first call and never deleted, so the references handed out stay valid until the
  // process ends.
  static auto* shared = new Project();
  return *shared;
}

void BM_GatherSpecContext(benchmark::State& state) {
  auto& fixture = project();
  auto runtime = qz::rt::Runtime::start(2);
  for (auto _ : state) {
    auto text = qz::testing::block_on(runtime->executor(),
                                      doc::gather_spec_context(*fixture.database, fixture.root.path().string()));
    // Without this check, a recall section lost to a settings or vault problem would show up only
    // as a better time.
    if (text.find("## Dozuvi Context") == std::string::npos) state.SkipWithError("no recall section");
    benchmark::DoNotOptimize(text);
  }
  runtime->shutdown();
}
// Wall time is used because the work runs on the runtime's executor while this thread waits.
BENCHMARK(BM_GatherSpecContext)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_VerifyActionParity(benchmark::State& state) {
  auto& fixture = project();
  auto runtime = qz::rt::Runtime::start(2);
  std::vector<doc::ActionParityRequest> actions;
  for (int i = 0; i < 10; ++i) {
    // With both caller fields empty the search has no path to start from; the handler file does
    // exist in the fixture.
    actions.push_back({.action = "action" + std::to_string(i),
                       .caller_path = {},
                       .caller_paths = {},
                       .handler_path = "server/dispatch.py",
                       .wire = std::nullopt});
  }
  for (auto _ : state) {
    // No caller mentions these actions: each walks the whole tree and fails
    // on its caller side, which records no landmine.
    auto verdicts = qz::testing::block_on(
        runtime->executor(), doc::verify_action_parity(*fixture.database, fixture.root.path().string(), actions));
    // Only the number of verdicts is checked, one per request, because failing verdicts are the
    // expected outcome here.
    if (!verdicts.has_value() || verdicts->size() != 10) state.SkipWithError("parity check failed");
  }
  runtime->shutdown();
}
BENCHMARK(BM_VerifyActionParity)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
