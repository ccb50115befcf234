// Guarded git write costs on a real repository: the body of git_commit with
// 100 files modified, on 5,000 and 20,000 files, and one checkout identity
// lock acquire plus release (target <= 2 ms). The commit is timed against
// plain "git add -A" and "git commit" of the same edits in a twin
// repository, alternately in the same iterations: the counter
// "vs_git_add_commit" is our time over git's (target <= 2), "load_1m" the
// host's 1-minute load while it ran.
//
// BM_GitCommitThroughBridgeCleanFilter calls git_commit as the interface
// does, through the bridge of a whole core started as a child process, on
// 5,000 files under a clean filter ("* filter=x", filter.x.clean "cat"),
// 100 of them modified, against the same "git add -A" and "git commit" in a
// twin repository, each side started right after its own edits and the two
// taking turns to go first (git reads a file changed in the second its index
// was written once more at the next look, so how soon after the edits a
// side starts is the same for both). An empty call
// (`was_clean_shutdown`) on the bridge just before each commit is taken out
// of the commit's time: what any call costs the driver and the bridge. The
// counter "vs_git_add_commit" is ours over git's (target <= 2). With
// "aged_edits" both sides' edits are dated two seconds back, as edits made
// a while before the commit are: no edited file is then from the second an
// index is written in.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "git/checkout_lock/checkout_identity_lock.hpp"
#include "git/commit_all/commit_all_changes.hpp"

#include "child_core.hpp"
#include "host_load.hpp"
#include "plain_git.hpp"
#include "seeded_repository.hpp"

namespace {

// With `clean_filter`, every file (".gitattributes" included) is under the
// filter "x", whose clean command is "cat": set after the seed, so that the
// seed's own add runs no filter.
struct WriteBenchRepo {
  std::filesystem::path path;
  int file_count;
  WriteBenchRepo(std::string_view prefix, int files, bool clean_filter = false)
      : path(qz::bench::make_bench_folder(prefix)), file_count(files) {
    if (clean_filter) std::ofstream(path / ".gitattributes") << "* filter=x\n";
    qz::bench::seed_repository(path, file_count);
    // The commits under measurement need an identity of their own.
    qz::bench::run_in(path, "git config user.name b && git config user.email b@b");
    if (clean_filter) qz::bench::run_in(path, "git config filter.x.clean cat");
  }
  ~WriteBenchRepo() { std::filesystem::remove_all(path); }

  // With `aged`, the files are then dated two seconds back, and their size
  // differs from the last round's: git trusts an older file whose size and
  // times match its entry.
  void modify_hundred(int round, bool aged = false) const {
    const std::string text = "round " + std::to_string(round) + (aged && round % 2 == 0 ? " ." : "");
    qz::bench::modify_hundred_files(path, text, file_count);
    if (!aged) return;
    struct timespec past {};
    ::clock_gettime(CLOCK_REALTIME, &past);
    past.tv_sec -= 2;
    const struct timespec times[2] = {past, past};
    for (int i = 0; i < file_count; i += file_count / 100) {
      if (::utimensat(AT_FDCWD, qz::bench::seeded_file(path, i).c_str(), times, 0) != 0) std::abort();
    }
  }
};

// Ours and plain git's twin, seeded alike.
struct WriteBenchPair {
  WriteBenchRepo ours;
  WriteBenchRepo plain;
  explicit WriteBenchPair(int files, bool clean_filter = false)
      : ours("qz-git-write-bench", files, clean_filter), plain("qz-git-write-plain", files, clean_filter) {}
};

// One pair per file count, made on first use.
WriteBenchPair& write_bench_pair(int files) {
  static std::map<int, std::unique_ptr<WriteBenchPair>> pairs;
  auto& pair = pairs[files];
  if (!pair) pair = std::make_unique<WriteBenchPair>(files);
  return *pair;
}

void BM_CommitAll100Modified(benchmark::State& state) {
  const auto& pair = write_bench_pair(static_cast<int>(state.range(0)));
  static int round = 0;  // every repetition must change the files again
  double ours = 0;
  double git = 0;
  double load = 0;
  for (auto _ : state) {
    ++round;
    load += qz::bench::one_minute_load();
    pair.ours.modify_hundred(round);
    pair.plain.modify_hundred(round);
    const std::string message = "bench " + std::to_string(round);
    git += qz::bench::time_plain_git(pair.plain.path, {"add", "-A"});
    git += qz::bench::time_plain_git(pair.plain.path, {"commit", "-q", "-m", message});
    const auto start = std::chrono::steady_clock::now();
    auto committed = qz::git::commit_all_changes(pair.ours.path, message);
    const double took = qz::bench::seconds_since(start);
    if (!committed.has_value()) state.SkipWithError(committed.error().message.c_str());
    state.SetIterationTime(took);
    ours += took;
  }
  state.counters["git_add_commit_ms"] = benchmark::Counter(git * 1000 / static_cast<double>(state.iterations()));
  state.counters["vs_git_add_commit"] = benchmark::Counter(git > 0 ? ours / git : 0);
  state.counters["load_1m"] = benchmark::Counter(load / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_CommitAll100Modified)
    ->ArgName("files")
    ->Arg(5'000)
    ->Arg(20'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// A POST of `body` to the bridge command `command`; whether it answered 200.
bool call_bridge(const qz::bench::BridgeInfo& bridge, const std::string& command, const std::string& body) {
  return qz::bench::exchange_with_bridge(bridge,
                                         "POST /ipc/" + command + " HTTP/1.1\r\nContent-Type: application/json\r\n"
                                         "Content-Length: " + std::to_string(body.size()),
                                         body);
}

void BM_GitCommitThroughBridgeCleanFilter(benchmark::State& state) {
  const WriteBenchPair pair(qz::bench::kSeededFileCount, true);
  const bool aged = state.range(0) != 0;
  qz::bench::ChildCore core("qz-git-commit-bridge-bench");
  if (!core.started()) {
    state.SkipWithError("the core did not start");
    return;
  }
  int round = 0;
  const auto commit_ours = [&](double& empty) {
    auto start = std::chrono::steady_clock::now();
    if (!call_bridge(core.bridge(), "was_clean_shutdown", "{}")) return -1.0;
    empty = qz::bench::seconds_since(start);
    start = std::chrono::steady_clock::now();
    const std::string body =
        R"({"projectPath":")" + pair.ours.path.string() + R"(","message":"bench )" + std::to_string(round) + R"("})";
    if (!call_bridge(core.bridge(), "git_commit", body)) return -1.0;
    return qz::bench::seconds_since(start);
  };
  const auto commit_plain = [&] {
    pair.plain.modify_hundred(round, aged);
    const std::string message = "bench " + std::to_string(round);
    return qz::bench::time_plain_git(pair.plain.path, {"add", "-A"}) +
           qz::bench::time_plain_git(pair.plain.path, {"commit", "-q", "-m", message});
  };
  // One untimed round: the core's first look at the repository.
  pair.ours.modify_hundred(++round);
  double empty = 0;
  if (commit_ours(empty) < 0) {
    state.SkipWithError("git_commit through the bridge failed");
    return;
  }
  double ours = 0;
  double git = 0;
  double empties = 0;
  double load = 0;
  for (auto _ : state) {
    ++round;
    load += qz::bench::one_minute_load();
    double plain = round % 2 == 0 ? commit_plain() : 0;
    pair.ours.modify_hundred(round, aged);
    const double took = commit_ours(empty);
    if (round % 2 != 0) plain = commit_plain();
    if (took < 0) {
      state.SkipWithError("git_commit through the bridge failed");
      return;
    }
    state.SetIterationTime(std::max(took - empty, 0.0));
    ours += took - empty;
    empties += empty;
    git += plain;
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["git_add_commit_ms"] = benchmark::Counter(git * 1000 / iterations);
  state.counters["empty_call_ms"] = benchmark::Counter(empties * 1000 / iterations);
  state.counters["vs_git_add_commit"] = benchmark::Counter(git > 0 ? ours / git : 0);
  state.counters["load_1m"] = benchmark::Counter(load / iterations);
}
BENCHMARK(BM_GitCommitThroughBridgeCleanFilter)
    ->ArgName("aged_edits")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

void BM_CheckoutLockAcquireRelease(benchmark::State& state) {
  const auto& repo = write_bench_pair(qz::bench::kSeededFileCount).ours;
  for (auto _ : state) {
    auto lock = qz::git::acquire_checkout_identity_lock(repo.path);
    if (!lock.has_value()) {
      state.SkipWithError(lock.error().raw.c_str());
      break;
    }
    auto released = qz::git::release_checkout_identity_lock(std::move(*lock));
    if (!released.has_value()) state.SkipWithError(released.error().message.c_str());
  }
}
BENCHMARK(BM_CheckoutLockAcquireRelease)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
