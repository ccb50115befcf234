// The expert git view's opening snapshot on a large repository: 5,000
// files, 300 branches, 200 tags (half annotated) and 20 stashes (target
// <= 400 ms median for get_git_expert_snapshot); and compare_git_refs
// between main and a branch 1,000 commits ahead (its list capped at 200).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "git/expert/expert_snapshot.hpp"
#include "git/expert/ref_comparison.hpp"

#include "seeded_repository.hpp"

namespace {

// Times two read operations of the expert git view on throwaway repositories. Each benchmark keeps
// its repository in a function-local static, so seeding happens once, before the timed loop, and
// the folder is removed at program exit. The size checks inside the loops tie the figures to the
// seeded counts, so a change to the seeding must be matched there.
constexpr int kBranches = 300;
constexpr int kTags = 200;
constexpr int kStashes = 20;

struct ExpertBenchRepo {
  std::filesystem::path path = qz::bench::make_bench_folder("qz-git-expert-bench");
  ExpertBenchRepo() {
    qz::bench::seed_repository(path);
    // Branches and lightweight tags in one ref transaction; annotated tags one by one.
    {
      // The inner scope closes the stream, and so flushes it, before git reads the file.
      std::ofstream refs(path / "refs.txt");
      for (int i = 0; i < kBranches; ++i) refs << "create refs/heads/branch-" << i << " HEAD\n";
      for (int i = 0; i < kTags / 2; ++i) refs << "create refs/tags/light-" << i << " HEAD\n";
    }
    qz::bench::run_in(path, "git update-ref --stdin < refs.txt && rm refs.txt");
    for (int i = 0; i < kTags / 2; ++i) {
      qz::bench::run_in(path, "git -c user.name=b -c user.email=b@b tag -a -m note annotated-" + std::to_string(i));
    }
    // A stash entry needs a local change, so a file is rewritten before each push; the push
    // restores the working tree for the next round.
    for (int i = 0; i < kStashes; ++i) {
      std::ofstream(qz::bench::seeded_file(path, i)) << "stash " << i << "\n";
      qz::bench::run_in(path, "git -c user.name=b -c user.email=b@b stash push -q -m s" + std::to_string(i));
    }
  }
  ~ExpertBenchRepo() { std::filesystem::remove_all(path); }
};

ExpertBenchRepo& bench_repo() {
  static ExpertBenchRepo repo;
  return repo;
}

void BM_GitExpertSnapshot(benchmark::State& state) {
  const auto& repo = bench_repo();
  for (auto _ : state) {
    auto snapshot = qz::git::build_git_expert_snapshot(repo.path);
    // The extra ref is the seed's own branch: 300 + 200 + 1 = 501.
    if (!snapshot || snapshot->refs.size() != kBranches + kTags + 1 || snapshot->stashes.size() != kStashes) {
      state.SkipWithError("unexpected snapshot");
    }
  }
}
BENCHMARK(BM_GitExpertSnapshot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// 1,000 commits on "topic", each changing one file.
struct ComparisonBenchRepo {
  std::filesystem::path path = qz::bench::make_bench_folder("qz-git-compare-bench");
  ComparisonBenchRepo() {
    qz::bench::seed_repository(path);
    // Commit 51 writes d1/f51.txt, for example; the redirection creates no folder, so d0 to d49
    // must already exist. A failed commit ends the shell at once, and the final checkout leaves
    // main at the seed.
    qz::bench::run_in(path,
                      "git checkout -q -b topic && for i in $(seq 1 1000); do echo $i > d$((i % 50))/f$i.txt && "
                      "git add -A && git -c user.name=b -c user.email=b@b commit -q -m c$i || exit 1; done && "
                      "git checkout -q main");
  }
  ~ComparisonBenchRepo() { std::filesystem::remove_all(path); }

  [[nodiscard]] qz::git::ExpertRefTarget branch(const std::string& name) const {
    std::string oid;
    if (FILE* pipe = ::popen(("git -C '" + path.string() + "' rev-parse " + name).c_str(), "r")) {
      char buffer[128] = {};
      // One line is enough: a hash of 40 or 64 digits and its newline fit in the buffer. If git
      // prints nothing, the oid stays empty.
      if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) oid = buffer;
      ::pclose(pipe);
    }
    while (!oid.empty() && (oid.back() == '\n' || oid.back() == '\r')) oid.pop_back();
    return {qz::git::ExpertRefKind::kLocalBranch, name, oid};
  }
};

void BM_CompareGitRefs1000Commits(benchmark::State& state) {
  static ComparisonBenchRepo repo;
  // Both tips are resolved before the loop, so the rev-parse processes are not timed.
  const auto base = repo.branch("main");
  const auto head = repo.branch("topic");
  for (auto _ : state) {
    auto compared = qz::git::compare_git_refs(repo.path, base, head, 200);
    if (!compared.has_value() || compared->commits.size() != 200) {
      state.SkipWithError("unexpected comparison");
      break;
    }
  }
}
BENCHMARK(BM_CompareGitRefs1000Commits)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
