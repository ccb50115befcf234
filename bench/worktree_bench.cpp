// One session worktree's life in a 5,000-file repository: the reviewed
// creation (source checks, the add, the cleanup-safety proof, the second
// source check and dependency sharing) and, beside it, the safe removal.
// Target for the pair: <= 2.5 s.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "git/status/source_inspection.hpp"
#include "worktree/create/isolated_worktree.hpp"
#include "worktree/removal/removal_entry_points.hpp"

#include "seeded_repository.hpp"

namespace {

struct WorktreeBenchRepo {
  std::filesystem::path home;
  std::filesystem::path project;
  WorktreeBenchRepo() {
    home = qz::bench::make_bench_folder("qz-worktree-bench");
    ::setenv("QUILLARBOR_HOME", home.c_str(), 1);  // worktrees go to <home>/worktrees
    project = home / "project";
    qz::bench::seed_repository(project);
  }
  ~WorktreeBenchRepo() { std::filesystem::remove_all(home); }

  void run(const std::string& command) const { qz::bench::run_in(project, command); }
  // Outside the timed region: what a finished session leaves behind goes.
  void discard(const std::string& path, const std::string& branch) const {
    run("git worktree remove --force '" + path + "' && git branch -D " + branch);
  }
};

WorktreeBenchRepo& worktree_bench_repo() {
  static WorktreeBenchRepo repo;
  return repo;
}

void BM_ReviewedCreation5000Files(benchmark::State& state) {
  auto& repo = worktree_bench_repo();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto live = qz::git::inspect_worktree_source_changes(repo.project);  // the user's review
    const std::string branch = "bench-" + std::to_string(round++);
    state.ResumeTiming();
    const auto made = qz::worktree::create_reviewed_isolated_worktree(
        {.project = repo.project,
         .branch = branch,
         .require_review = true,
         .expected = {live->head_sha, live->source_snapshot_sha, live->source_state_sha},
         .admission_path = repo.project});
    state.PauseTiming();
    if (!made) {
      state.SkipWithError(made.error().message.c_str());
      break;
    }
    repo.discard(made->path, branch);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReviewedCreation5000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The safe-removal half: the worktree is made untimed (as a session's
// creation leaves it, proof included); its removal is timed: the session
// sweep's checks, the move into staging, the re-checks there, the delete
// and the prune.
void BM_SafeRemoval5000Files(benchmark::State& state) {
  auto& repo = worktree_bench_repo();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto live = qz::git::inspect_worktree_source_changes(repo.project);
    const std::string branch = "removal-" + std::to_string(round++);
    const auto made = qz::worktree::create_reviewed_isolated_worktree(
        {.project = repo.project,
         .branch = branch,
         .require_review = true,
         .expected = {live->head_sha, live->source_snapshot_sha, live->source_state_sha},
         .admission_path = repo.project});
    if (!made) {
      state.SkipWithError(made.error().message.c_str());
      break;
    }
    state.ResumeTiming();
    const auto outcome = qz::worktree::remove_session_worktree_serialized(repo.project, made->path);
    state.PauseTiming();
    if (outcome != qz::worktree::WorktreeSweepOutcome::kRemoved) {
      state.SkipWithError(std::string(qz::worktree::sweep_outcome_name(outcome)).c_str());
      break;
    }
    repo.run("git branch -D " + branch);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SafeRemoval5000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
