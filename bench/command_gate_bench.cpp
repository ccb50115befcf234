// Command gate execution through the IPC door: orchestration_execute_command_gate
// of `true` under a fresh approved grant, from the call to its answer, with
// the helper tree started, released, stopped and proven empty and the row
// completed (target <= 40 ms p50); and the replay of a spent grant, which
// answers the stored result and starts nothing (target <= 1 ms p50).

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "agents/app_state.hpp"
#include "core/json/parse.hpp"
#include "ipc/command_table.hpp"
#include "ipc/invoke_handler.hpp"
#include "ipc/subsystem.hpp"
#include "orchestration/gates/command_gate_registry.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/orchestration_service.hpp"
#include "orchestration/store/approval_requests.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::subsystems {
// Declared by hand, so the signature here has to match the definition for the program to link.
ipc::Subsystem orchestration_gates_subsystem();
}

namespace {

using namespace qz;

// `data` comes first because `home` is built from its path, and because members are destroyed in
// reverse: the database and the other state go before the temporary directory does.
struct CommandGateBench {
  qz::testing::ScopedTempDir data;
  qz::testing::ScopedEnv home{"XDG_DATA_HOME", data.path().string()};
  std::string head;
  std::string worktree;
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<agents::AppState> state;
  std::shared_ptr<orchestration::CommandGateRegistry> gates = std::make_shared<orchestration::CommandGateRegistry>();
  // Numbers the execution ids, so that no two request bodies carry the same one.
  int executions = 0;

  CommandGateBench() {
    const std::filesystem::path checkout = data.path() / "checkout";
    std::filesystem::create_directories(checkout);
    const std::string in = "cd '" + checkout.string() + "' && ";
    // Branch, author and signing are given on the command line, so the commit does not depend on
    // the git configuration of the machine.
    if (std::system((in + "git init -q -b main && echo base > README && git add README && git -c user.name=b -c "
                          "user.email=b@example.invalid -c commit.gpgsign=false commit -q -m base")
                        .c_str()) != 0) {
      std::abort();
    }
    if (FILE* pipe = ::popen((in + "git rev-parse HEAD").c_str(), "r")) {
      // Room for a full commit hash, 40 or 64 hex digits, with its line feed, which is stripped
      // below.
      char line[128] = {};
      if (std::fgets(line, sizeof line, pipe) != nullptr) head = line;
      ::pclose(pipe);
    }
    while (!head.empty() && head.back() == '\n') head.pop_back();
    worktree = std::filesystem::canonical(checkout).string();
    std::filesystem::create_directories(data.path() / "project");
    const std::string project = std::filesystem::canonical(data.path() / "project").string();
    auto opened = storage::open_main_database((data.path() / "quillarbor.db").string());
    if (!opened) std::abort();
    state = std::make_shared<agents::AppState>(std::make_shared<storage::Database>(std::move(*opened)));
    // One running run whose plan has a single command gate `t`, its first attempt already running,
    // and a session that ties the project to the checkout as its worktree. The ids, the command
    // and the 20000 ms timeout appear again in fresh_grant and args, so change them together.
    sql("INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, created_at, "
        "updated_at) VALUES ('r', '" +
        project + "', '" + project +
        R"(', 'ship', '{"schemaVersion":2,"nodes":[{"id":"t","kind":"command_gate","command":"true",)"
        R"("timeoutMs":20000,"workspace":{"access":"read_only"}}],"definitionSnapshot":{"edges":[]}}', 'running', 1, 1);)"
        "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, created_at, updated_at, "
        "budget_admitted_at) VALUES ('t-1', 'r', 't', 1, 'running', 1, 1, 1);"
        "INSERT INTO sessions (id, name, project_path, status, created_at, isolation, worktree_path) VALUES ('s1', "
        "'n', '" +
        project + "', 'closed', 'now', 'worktree', '" + worktree + "')");
    gates->set_helper_executable(QZ_QUILLARBOR_EXE);
    // Fills the table from the subsystem's own list of bindings, describing each command before
    // binding it, so calls take the dispatch path of invoke_handler rather than calling a gate
    // function directly.
    for (const auto& binding : subsystems::orchestration_gates_subsystem().commands) {
      table.add(ipc::CommandDescriptor{binding.name, 0, binding.kind, true, {}, {}});
      (void)table.bind(binding);
    }
    app.state().manage(state);
    app.state().manage(
        std::make_shared<orchestration::OrchestrationService>(*state->database, state->worktree_lifecycle_gate));
    app.state().manage(gates);
    app.state().manage(std::make_shared<orchestration::RunLifecycleRegistry>());
  }

  // Aborts on failure, since no measurement means anything on a half-prepared database.
  void sql(const std::string& statement) {
    auto done = state->database->with_connection([&](storage::Connection& c) -> Result<void> {
      return storage::with_context(c.execute_batch(statement), "");
    });
    if (!done) std::abort();
  }

  // A fresh approved grant for the one gate: the spent one is forgotten.
  std::string fresh_grant() {
    // Only grants and execution records go; the run and its attempt stay, so attempt 1 of the same
    // step can be executed again and again.
    sql("DELETE FROM orchestration_command_executions; DELETE FROM orchestration_approvals;");
    orchestration::RequestOrchestrationApprovalInput in;
    in.run_id = "r";
    in.kind = "tool";
    in.prompt = "Run it?";
    in.step_id = "t";
    in.attempt = 1;
    // The grant is recorded for this commit, command, directory and timeout, the same values that
    // args puts into the request.
    in.snapshot_sha = head;
    in.binding_key = "t";
    in.command = "true";
    in.cwd = worktree;
    in.timeout_ms = 20'000;
    auto asked = orchestration::request_orchestration_approval(*state->database, in);
    if (!asked) std::abort();
    auto approved = orchestration::resolve_orchestration_approval(
        *state->database,
        {asked->approval.id, true, "user", {}});
    if (!approved) std::abort();
    return asked->approval.id;
  }

  // projectPath carries the checkout, the same path as the grant's `cwd`, not the run's
  // project_path. Each use takes a new execution id, e1, then e2, even when the approval is the
  // same.
  std::string args(const std::string& approval) {
    return R"({"runId":"r","stepId":"t","attempt":1,"gateId":"t","snapshotSha":")" + head + R"(","approvalId":")" +
           approval + R"(","projectPath":")" + worktree + R"(","command":"true","timeoutMs":20000,"executionId":"e)" +
           std::to_string(++executions) + R"("})";
  }

  // One call through invoke_handler, driven until it answers.
  bool call(const std::string& name, const std::string& body) {
    boost::asio::io_context io;
    std::optional<ipc::CommandOutcome> outcome;
    // The parse result is dereferenced unchecked, so `body` must be valid JSON, as what args
    // builds is.
    ipc::IpcCall ipc_call{ipc::IpcMessage{name, *json::parse(body), {"main", app}},
                          ipc::IpcReply([&](ipc::CommandOutcome o) { outcome = std::move(o); }),
                          {}};
    ipc::invoke_handler(table, io.get_executor(), std::move(ipc_call));
    // Returns once the context has no work left, so the reply's outcome is looked at only after
    // that.
    io.run();
    // False covers no reply at all, an error outcome, and an answer whose `success` is absent, not
    // a boolean or false.
    if (!outcome || !outcome->has_value()) return false;
    const json::Value* success = (*outcome)->find("success");
    return success != nullptr && success->as_bool().value_or(false);
  }
};

// Built on first use and shared by both benchmarks and all their repetitions, so the git and
// database setup runs once, before a timed loop starts.
CommandGateBench& bench_state() {
  static CommandGateBench bench;
  return bench;
}

void BM_ExecuteCommandGateTrue(benchmark::State& state) {
  auto& bench = bench_state();
  for (auto _ : state) {
    // Asking for and approving the grant writes to the database; only the call itself is meant to
    // be on the clock.
    state.PauseTiming();
    const std::string body = bench.args(bench.fresh_grant());
    state.ResumeTiming();
    if (!bench.call("orchestration_execute_command_gate", body)) state.SkipWithError("the gate did not pass");
  }
}
// Wall time is used because the gate's work happens in child processes, whose CPU time is not this
// thread's. Each repetition yields one mean time per call, and the median reported is taken over
// those five.
BENCHMARK(BM_ExecuteCommandGateTrue)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ReplaySpentCommandGrant(benchmark::State& state) {
  auto& bench = bench_state();
  const std::string grant = bench.fresh_grant();
  // Spends the grant before the loop; without this the first timed call would be a real execution
  // instead of a replay.
  if (!bench.call("orchestration_execute_command_gate", bench.args(grant))) {
    state.SkipWithError("the gate did not pass");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Reuses the spent grant under a new execution id. Calling fresh_grant here would delete the
    // stored result that the replay has to answer with.
    const std::string body = bench.args(grant);
    state.ResumeTiming();
    if (!bench.call("orchestration_execute_command_gate", body)) state.SkipWithError("the replay did not answer");
  }
}
BENCHMARK(BM_ReplaySpentCommandGrant)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
