// The supervision step's two hot paths: the fingerprint of a finished wave
// (the workspace's state read twice against the checkpoint) in a 5,000-file
// workspace with 200 changes, target 400 ms; and a publish-only application
// of a change batch, target 2 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "git/evidence/team_verifier_snapshot.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/state/team_registry.hpp"
#include "team/supervision/team_supervision.hpp"
#include "team/supervision/team_wave_verification.hpp"

namespace {

// A repository of the benchmark's own (the tests' helper reports through gtest).
class BenchRepo {
 public:
  // The identity is set in the repository itself, so the commit doesn't depend on the machine's
  // git configuration. The chained commands work because git() hands its text to a shell that has
  // already changed into the folder.
  BenchRepo() { git("init -q -b main && git config user.email bench@example.invalid && git config user.name Bench"); }
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
  // Any failing command aborts the process, so no figure is ever taken from a repository that was
  // only partly set up.
  void git(const std::string& args) const {
    const std::string command = "cd '" + path().string() + "' && git " + args + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  // The 64-byte buffer holds the 40 hexadecimal digits and the newline, and substr cuts the
  // newline off. If git can't be started or prints nothing, the result is empty.
  [[nodiscard]] std::string head() const {
    std::string out;
    const std::string command = "cd '" + path().string() + "' && git rev-parse HEAD";
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[64] = {};
      if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out = buffer;
      ::pclose(pipe);
    }
    return out.substr(0, 40);
  }
  void write(const std::string& relative, const std::string& content) const {
    const auto file = path() / relative;
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before any git command reads it.
    std::ofstream(file, std::ios::binary) << content;
  }

 private:
  qz::testing::ScopedTempDir dir_;
};

void BM_WaveFingerprint(benchmark::State& state) {
  BenchRepo repo;
  // File i goes to folder i % 50, which puts 100 files in each of the 50 folders.
  for (int i = 0; i < 5000; ++i) {
    repo.write("src/area" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".cc",
               "int value_" + std::to_string(i) + " = " + std::to_string(i) + ";\n");
  }
  repo.git("add -A && git commit -q -m base");
  const std::string head = repo.head();
  // Files 0 to 149 are tracked, so these are 150 modifications, three in each folder. The 50 files
  // under new/ are untracked additions, which brings the total to 200 changes.
  for (int i = 0; i < 150; ++i) {
    repo.write("src/area" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".cc", "changed\n");
  }
  for (int i = 0; i < 50; ++i) repo.write("new/added" + std::to_string(i) + ".cc", "fresh\n");
  for (auto _ : state) {
    auto first = qz::git::capture_team_verifier_workspace(repo.path(), head);
    auto second = qz::git::capture_team_verifier_workspace(repo.path(), head);
    // Nothing writes to the workspace during the loop, so the two captures have to agree. A failed
    // capture is caught first, before either result is dereferenced.
    if (!first || !second || *first != *second) {
      state.SkipWithError("evidence differs");
      break;
    }
    auto fingerprint = qz::team::team_wave_fingerprint(repo.path().string(), *first);
    benchmark::DoNotOptimize(fingerprint);
  }
}
BENCHMARK(BM_WaveFingerprint)->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_PublishOnlyAdvance(benchmark::State& state) {
  auto runtime = qz::rt::Runtime::start(2);
  qz::agents::AppState app_state{qz::testing::temporary_main_database()};
  // The gate is built on app_state's database and lifecycle gate, so it is declared after
  // app_state and destroyed before it.
  qz::worktree::WorkspaceWriteGate write_gate{*app_state.database, app_state.worktree_lifecycle_gate};
  qz::team::TeamRegistry registry;
  qz::shell::ApplicationHandle app;
  std::vector<qz::team::TeamMemberSpec> members{{"lead", 0, "lead", "Lead"}};
  for (std::uint32_t slot = 1; slot <= 4; ++slot) members.push_back({"w" + std::to_string(slot), slot, "worker", "W"});
  qz::team::TeamRunState entry =
      qz::team::new_team_run_entry({.run_id = "tr-1", .lead_session_id = "lead", .members = members});
  // Task i gets area i % 8 and wave i / 8: task 13 lands in area 5 of wave 1. The eight tasks of a
  // wave therefore never share an area, and the 32 tasks fill waves 0 to 3.
  for (int i = 0; i < 32; ++i) {
    qz::team::TeamTask task;
    task.label = "T" + std::to_string(i);
    task.files = {"src/area" + std::to_string(i % 8) + "/**"};
    task.wave_index = static_cast<std::uint64_t>(i / 8);
    entry.coordinator.tasks.push_back(std::move(task));
  }
  qz::testing::block_on(runtime->executor(),
                        [](qz::team::TeamRegistry& registry, qz::team::TeamRunState entry) -> boost::asio::awaitable<void> {
                          (*co_await registry.runs.lock())["tr-1"] = std::move(entry);
                        }(registry, std::move(entry)));
  // Each iteration needs a new batch because the call takes it by move. Only the changed flag is
  // set, so the step has no messages or other work to carry out.
  for (auto _ : state) {
    qz::team::TeamChangeBatch batch;
    batch.changed = true;
    qz::testing::block_on(runtime->executor(), qz::team::advance_team_run(app, {write_gate, app_state.live_agents},
                                                                          registry, "tr-1", std::move(batch)));
  }
  runtime->shutdown();
}
BENCHMARK(BM_PublishOnlyAdvance)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
