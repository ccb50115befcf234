// Team runs on a real main database: team_register_run through
// invoke_handler, from the call to its answer (created runs: each iteration
// registers a new run for a fresh pair of member sessions), and the
// admission of one member turn (reserve, control row, ledger row, slot),
// each followed outside the clock by the end of that turn.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "core/runtime/runtime.hpp"
#include "ipc/command_table.hpp"
#include "ipc/invoke_handler.hpp"
#include "lib/command_list.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/managed_team_service.hpp"
#include "team/admission/team_turn_admission.hpp"
#include "team/economics/team_capacity.hpp"
#include "team/state/team_registry.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace {

using namespace qz;

// Runs a coroutine on the executor and blocks the calling thread until its value arrives through
// the promise. It belongs on the benchmark's own thread: called from a runtime thread, it would
// hold up a thread the coroutine may need.
template <class T>
T wait_for(const boost::asio::any_io_executor& executor, boost::asio::awaitable<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  boost::asio::co_spawn(executor, std::move(task),
                        [&promise](std::exception_ptr, T value) { promise.set_value(std::move(value)); });
  return future.get();
}

// Everything a Team command needs, on a real database in a folder of its own: a two-thread
// runtime, the command table, the managed state and the registry. The constructor throws when the
// commands or the database can't be set up, so a benchmark never runs on half a rig.
struct TeamRig {
  TeamRig() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/team-run-bench-XXXXXX";
    root = ::mkdtemp(pattern);
    runtime = rt::Runtime::start(2);
    if (!lib::register_commands(table).has_value()) throw std::runtime_error("commands did not register");
    auto opened = storage::open_main_database((root / "quillarbor.db").string());
    if (!opened.has_value()) throw std::runtime_error(opened.error().display());
    state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*opened)));
    app.state().manage(state);
    // This pointer shares ownership with state but points at its live_agents member, so whoever
    // holds it keeps the whole AppState alive.
    app.state().manage(std::shared_ptr<agents::LiveAgents>(state, &state->live_agents));
    app.state().manage(
        std::make_shared<worktree::WorkspaceWriteGate>(*state->database, state->worktree_lifecycle_gate));
    qz::testing::manage_team_service(app.state(), state, registry);
  }
  // The runtime stops before the folder goes, so that no command is still using the database while
  // its files are deleted.
  ~TeamRig() {
    runtime->shutdown();
    std::filesystem::remove_all(root);
  }

  void add_session(const std::string& id) {
    (void)state->database->with_connection([&](storage::Connection& connection) -> Result<void> {
      (void)connection.execute(
          "INSERT INTO sessions (id, name, project_path, status, created_at) VALUES (?1, 'Bench', '/p', 'connected', "
          "'2026-01-01T00:00:00Z')",
          id);
      return {};
    });
  }

  // Registers a run of a new lead and worker through the command table.
  bool register_pair(std::size_t n, double* micros) {
    // Each n names its own pair, for example lead-7 and worker-7 for 7. A repeated n would insert
    // the same session ids again and register a second run for them.
    const std::string lead = "lead-" + std::to_string(n);
    const std::string worker = "worker-" + std::to_string(n);
    add_session(lead);
    add_session(worker);
    const json::Value payload = *json::parse(R"({"leadSessionId":")" + lead +
                                             R"(","projectPath":"/p","workspacePath":"/p","multiplier":2,)"
                                             R"("mode":"strict","members":[{"sessionId":")" +
                                             lead +
                                             R"(","slot":0,"role":"lead","name":"Lead"},)"
                                             R"({"sessionId":")" +
                                             worker + R"(","slot":1,"role":"worker","name":"Worker"}]})");
    std::promise<bool> answered;
    auto done = answered.get_future();
    // The clock starts after the session rows and the payload are made. It covers the dispatch to
    // the runtime and the wait for the reply, which arrives through the promise above.
    const auto start = std::chrono::steady_clock::now();
    ipc::IpcCall call{
        ipc::IpcMessage{"team_register_run", payload, {"main", app}},
        ipc::IpcReply([&answered](ipc::CommandOutcome outcome) { answered.set_value(outcome.has_value()); }),
        {}};
    ipc::invoke_handler(table, runtime->executor(), std::move(call));
    const bool ok = done.get();
    if (micros != nullptr)
      *micros = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    return ok;
  }

  std::filesystem::path root;
  std::unique_ptr<rt::Runtime> runtime;
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<agents::AppState> state;
  std::shared_ptr<team::TeamRegistry> registry = std::make_shared<team::TeamRegistry>();
};

// Sorts the samples in place and picks by rank without interpolation. With 300 samples, p50 is
// index 149 (0.50 * 299 = 149.5, cut down) and p99 is index 296. There must be at least one
// sample, because size() - 1 would wrap round on an empty vector.
void report(benchmark::State& bench, std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) {
    return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))];
  };
  bench.counters["p50_us"] = at(0.50);
  bench.counters["p99_us"] = at(0.99);
}

void BM_TeamRegisterRun(benchmark::State& bench) {
  TeamRig rig;
  std::vector<double> micros;
  std::size_t failures = 0;
  std::size_t n = 0;
  for (auto _ : bench) {
    double took = 0;
    // A refused call is counted and the loop goes on; the error is raised once after it, so the
    // percentiles still have samples to work on.
    failures += rig.register_pair(n++, &took) ? 0 : 1;
    micros.push_back(took);
  }
  if (failures != 0) bench.SkipWithError("team_register_run was refused");
  report(bench, micros);
}
BENCHMARK(BM_TeamRegisterRun)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_AdmitTeamMemberTurn(benchmark::State& bench) {
  TeamRig rig;
  // One run serves all iterations: the same worker is admitted again and again, which works
  // because each turn is ended before the next begins.
  if (!rig.register_pair(0, nullptr)) {
    bench.SkipWithError("the run did not register");
    return;
  }
  const std::string worker = "worker-0";
  std::vector<double> micros;
  std::size_t failures = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    auto admitted = wait_for(rig.runtime->executor(),
                             team::admit_team_member_turn(*rig.registry, *rig.state->database, worker, "user"));
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    // Two levels are tested: the outer one is empty when the admission failed, the inner one when
    // it gave no turn. The continue comes before PauseTiming, so pause and resume stay paired.
    if (!admitted.has_value() || !admitted->has_value()) {
      ++failures;
      continue;
    }
    // The turn ends: its row and its slot, off the clock.
    bench.PauseTiming();
    (void)wait_for(rig.runtime->executor(),
                   team::finish_team_member_turn(*rig.state->database, (*admitted)->run_id, worker));
    // The lambda captures nothing and gets its values as parameters, which live in the coroutine's
    // frame after the temporary lambda is gone. It returns an int only because wait_for needs a
    // value to pass on.
    wait_for(rig.runtime->executor(),
             [](team::TeamRegistry& registry, std::string run_id, std::string worker) -> boost::asio::awaitable<int> {
               auto runs = co_await registry.runs.lock();
               team::end_root_turn(runs->at(run_id).runtime, worker);
               co_return 0;
             }(*rig.registry, (*admitted)->run_id, worker));
    bench.ResumeTiming();
  }
  if (failures != 0) bench.SkipWithError("a turn was refused");
  report(bench, micros);
}
BENCHMARK(BM_AdmitTeamMemberTurn)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

BENCHMARK_MAIN();
