// A build's output through the run task: `/bin/sh -c "seq 1 200000"` started
// contained, every line fed to its registry entry and sent as one
// build-progress event to a sink that only counts, until build-complete.
// Reports lines per second over the whole run (target: at least 100,000)
// and the time from the start call to the first event.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"
#include "terminal/build/build_start.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 200'000;

// One mutex guards every field, because events may be delivered on a runtime thread while the
// benchmark thread waits in wait_complete or reads the counters.
class CountingSink : public qz::shell::EventSink {
 public:
  void deliver(std::string_view, std::string_view event, const std::string&) override {
    std::lock_guard lock(mutex_);
    // Takes the time of the first event of whatever kind, not just of a progress event, and keeps
    // it for the sink's whole life.
    if (!first_) first_ = Clock::now();
    if (event == qz::terminal::kBuildProgressEvent) ++progress_;
    if (event == qz::terminal::kBuildCompleteEvent) {
      complete_ = true;
      done_.notify_all();
    }
  }
  bool wait_complete(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a completion delivered before this call is not
    // missed. The result is false when the limit passes first.
    return done_.wait_for(lock, limit, [this] { return complete_; });
  }
  Clock::time_point first() {
    std::lock_guard lock(mutex_);
    // The fallback applies only while no event has arrived. After a successful wait_complete the
    // time is set, since the completion event itself sets it.
    return first_.value_or(Clock::now());
  }
  std::size_t progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  std::optional<Clock::time_point> first_;
  std::size_t progress_ = 0;
  bool complete_ = false;
};

void BM_BuildRunLines(benchmark::State& state) {
  qz::testing::ScopedTempDir data;
  qz::testing::ScopedEnv data_env{"QUILLARBOR_APP_DATA_DIR", data.path().string()};
  qz::testing::ScopedTempDir work;
  auto runtime = qz::rt::Runtime::start(4);
  double lines_per_second = 0;
  double first_event_ms = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    // Application, sink and registry are new in each iteration, so the counts start at zero. The
    // entry id changes too: b0, b1, b2.
    qz::shell::ApplicationHandle app;
    auto sink = std::make_shared<CountingSink>();
    app.set_event_sink(sink);
    auto registry = std::make_shared<qz::terminal::BuildRegistry>();
    qz::terminal::BuildStartRequest request{.session_id = "bench",
                                            .entry_id = "b" + std::to_string(runs),
                                            .command = "seq 1 " + std::to_string(kLines),
                                            .working_dir = work.path().string()};
    // The clock starts before the launch, so starting the shell counts in both figures.
    const auto started = Clock::now();
    auto launched = qz::testing::block_on(runtime->executor(),
                                          qz::terminal::launch_build(app, registry, std::move(request)));
    if (!launched.has_value()) {
      state.SkipWithError(launched.error().c_str());
      return;
    }
    if (!sink->wait_complete(std::chrono::seconds(120))) {
      state.SkipWithError("the build did not complete");
      return;
    }
    const auto ended = Clock::now();
    // Completion alone does not prove that all the output came through, so a run with fewer
    // progress events than lines is rejected instead of reported as fast.
    if (sink->progress() < static_cast<std::size_t>(kLines)) {
      state.SkipWithError("lines were lost");
      return;
    }
    // Sums one rate per run and divides by the number of runs at the end: a run of 1.6 s adds
    // 200,000 / 1.6 = 125,000.
    lines_per_second += kLines / std::chrono::duration<double>(ended - started).count();
    first_event_ms += std::chrono::duration<double, std::milli>(sink->first() - started).count();
    ++runs;
  }
  if (runs == 0) return;
  state.counters["lines_per_s"] = lines_per_second / static_cast<double>(runs);
  state.counters["first_event_ms"] = first_event_ms / static_cast<double>(runs);
}

}  // namespace

// Each repetition calls the function anew, with its own runtime and temp folders, and averages its
// three runs.
BENCHMARK(BM_BuildRunLines)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
