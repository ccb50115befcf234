// The dev-server port detection: from a "Local:" line written into a dev
// server's pseudo-terminal to dev-server-ready, the HTTP probe included
// (target <= 50 ms median); beside it, one reading of a process tree's
// listening ports through /proc (the silent-listener source).

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "agents/app_state.hpp"
#include "core/runtime/runtime.hpp"
#include "preview/dev_server_commands.hpp"
#include "preview/loopback_http.hpp"
#include "preview/preview_state.hpp"
#include "preview/process_tree_ports.hpp"
#include "support/block_on.hpp"
#include "support/temporary_main_database.hpp"
#include "terminal/terminal_io.hpp"
#include "terminal/terminal_pool.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace {

using namespace std::chrono_literals;

// Members are built in this order and destroyed in reverse, so a member must stay below what it is
// built from. The benchmark keeps one instance for its whole run, and every iteration shares its
// pool, preview state and HTTP server.
struct DetectionBench {
  std::filesystem::path home;
  std::unique_ptr<qz::rt::Runtime> runtime = qz::rt::Runtime::start(4);
  qz::shell::ApplicationHandle app;
  qz::agents::AppState state{qz::testing::temporary_main_database()};
  // Built from two members of state, so state has to be initialized first.
  qz::worktree::WorkspaceWriteGate admission{*state.database, state.worktree_lifecycle_gate};
  qz::terminal::TerminalPool pool;
  qz::preview::PreviewState preview{std::nullopt};
  // Its port goes into the announced line, so the readiness probe meets a real HTTP server,
  // although the command in the terminal is only `cat`.
  qz::preview::testing::LoopbackHttp server;

  DetectionBench() {
    // The process id in the name keeps two bench processes running at once out of each other's
    // folders.
    home = std::filesystem::temp_directory_path() / ("qz-port-detection-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "project");
    ::setenv("QUILLARBOR_HOME", home.c_str(), 1);
    ::setenv("QUILLARBOR_APP_DATA_DIR", (home / "data").c_str(), 1);
    // With this list empty, a server that happens to run on this machine cannot be picked up
    // through it.
    preview.detection_settings.common_ports = {};
  }
  ~DetectionBench() {
    (void)qz::testing::block_on(runtime->executor(), qz::terminal::shutdown_all_terminals(pool));
    std::filesystem::remove_all(home);
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    // Blocks the calling thread until the task has finished on the runtime, so the benchmark's
    // steps stay in strict order. An awaitable can only be moved, hence the move.
    return qz::testing::block_on(runtime->executor(), std::move(task));
  }
};

void BM_LocalLineToDevServerReady(benchmark::State& state) {
  DetectionBench bench;
  const std::string project = (bench.home / "project").string();
  // Guards ready, which the event callback sets and the benchmark thread resets and waits on.
  std::mutex mutex;
  std::condition_variable ready_cv;
  bool ready = false;
  auto listener = bench.app.listen("dev-server-ready", [&](const std::string&) {
    std::lock_guard lock(mutex);
    ready = true;
    ready_cv.notify_all();
  });
  // The carriage return is what the Enter key sends; a terminal in its default mode turns it into
  // a newline, which completes the line `cat` is reading.
  const std::string line = "  Local:   http://localhost:" + std::to_string(bench.server.port()) + "/\r";
  for (auto _ : state) {
    {
      // Cleared before the server starts, so the event of the previous iteration cannot end this
      // one's wait.
      std::lock_guard lock(mutex);
      ready = false;
    }
    // `cat` echoes the line back as the dev server's output.
    auto id = bench.run(qz::preview::start_dev_server(
        bench.app, bench.admission, bench.state.live_sessions, bench.pool, bench.preview,
        {.project_path = project, .dev_command = "cat", .dev_port = std::nullopt}));
    if (!id) {
      state.SkipWithError(id.error().c_str());
      break;
    }
    std::this_thread::sleep_for(50ms);  // the shell is up and its output listened to
    // The clock starts before the input is sent, so the terminal write is part of the figure;
    // starting the server and the pause are not.
    const auto started = std::chrono::steady_clock::now();
    auto written = bench.run(
        qz::terminal::send_terminal_input(bench.pool, bench.admission, bench.state.live_sessions, *id, line));
    bool arrived = false;
    {
      std::unique_lock lock(mutex);
      // The event may arrive before the wait begins. The predicate is tested first, so that early
      // notification is not lost; after 5 s without it the result is false.
      arrived = ready_cv.wait_for(lock, 5s, [&] { return ready; });
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    (void)bench.run(qz::preview::stop_dev_server(bench.pool, bench.preview, project));
    // Tested only after the stop, so a failed iteration does not leave its server running.
    if (!written || !arrived) {
      state.SkipWithError("the dev server was not reported ready");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}
BENCHMARK(BM_LocalLineToDevServerReady)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_ProcessTreeListenersThroughProc(benchmark::State& state) {
  // The child leads its own process group, so the kill of the negative pid at the end reaches both
  // the shell and Python. The trailing `true` keeps the shell alive as Python's parent, so the
  // listener sits below the root of the tree.
  const pid_t shell = ::fork();
  if (shell == 0) {
    ::setpgid(0, 0);
    ::execlp("sh", "sh", "-c",
             "python3 -c 'import socket,time; s=socket.socket(); s.bind((\"127.0.0.1\",0)); s.listen(); "
             "time.sleep(60)'; true",
             nullptr);
    ::_exit(127);
  }
  const auto root = static_cast<std::uint32_t>(shell);
  // Python needs time to start and listen. The pauses add up to at most 200 x 20 ms = 4 s; if no
  // port has appeared by then, the check in the measured loop reports it.
  for (int i = 0; i < 200 && qz::preview::listening_ports_of_process_tree(root).empty(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  for (auto _ : state) {
    auto ports = qz::preview::listening_ports_of_process_tree(root);
    // The script opens a single socket on a port the kernel picks, so exactly one port must be
    // found. The break still reaches the kill and the wait below.
    if (ports.size() != 1) {
      state.SkipWithError("the listener was not found");
      break;
    }
    benchmark::DoNotOptimize(ports);
  }
  ::kill(-shell, SIGKILL);
  ::waitpid(shell, nullptr, 0);
}
BENCHMARK(BM_ProcessTreeListenersThroughProc)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
