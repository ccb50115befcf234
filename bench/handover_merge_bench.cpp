// The guarded handover merge on a real repository of 5,000 files: the body
// of merge_handover_guarded (merge tree, merge commit, boundary proofs under
// the checkout lock, compare-and-swap of the base branch, checkout brought
// along) for a session branch that changed 100 files (target <= 600 ms
// median).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "git/handover/guarded_handover_merge.hpp"
#include "git/runner/git_wrappers.hpp"

#include "seeded_repository.hpp"

namespace {

// "main" checked out in the seeded folder; the session branch "session" in
// a linked worktree beside it.
struct HandoverBenchRepo {
  std::filesystem::path root = qz::bench::make_bench_folder("qz-handover-merge-bench");
  std::filesystem::path base = root / "base";
  std::filesystem::path session = root / "session";
  HandoverBenchRepo() {
    std::filesystem::create_directories(base);
    qz::bench::seed_repository(base);
    qz::bench::run_in(base, "git config user.name b && git config user.email b@b && git worktree add -q -b session '" +
                                session.string() + "'");
  }
  ~HandoverBenchRepo() { std::filesystem::remove_all(root); }

  // One more session commit of 100 changed files; its tip.
  [[nodiscard]] std::string next_session_commit(int round) const {
    qz::bench::modify_hundred_files(session, "session round " + std::to_string(round));
    qz::bench::run_in(session, "git commit -qam round");
    return qz::git::git_stdout_trimmed(session, {"rev-parse", "HEAD"}).value_or("");
  }
  [[nodiscard]] std::string base_head() const {
    return qz::git::git_stdout_trimmed(base, {"rev-parse", "HEAD"}).value_or("");
  }
};

void BM_GuardedHandoverMerge5000Files100Changed(benchmark::State& state) {
  static HandoverBenchRepo repo;
  static int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string tip = repo.next_session_commit(++round);
    const qz::git::GuardedHandoverMergeRequest request{.source_branch = "session",
                                                        .source_tip = tip,
                                                        .expected_base_branch = "main",
                                                        .expected_base_head = repo.base_head()};
    state.ResumeTiming();
    auto merged = qz::git::guarded_handover_merge(repo.base, request);
    if (!merged.has_value()) {
      state.SkipWithError((merged.error().message + " " + merged.error().raw).c_str());
      break;
    }
  }
}
BENCHMARK(BM_GuardedHandoverMerge5000Files100Changed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
