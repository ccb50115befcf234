// Managed tool decision cost: check_managed_session_tool for a Read of an
// existing file in a worktree session, with 100 runs stored (each with its
// writer step attempt bound to its own managed session) and one live
// registry entry per run. Each decision reads the marker twice, takes the
// session's turn lock and its run's fence, runs the dispatch guard, resolves
// the frozen profile (prompt included) and confines the path on disk; the
// grant is dropped at once. Target: 300 µs median.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json/parse.hpp"
#include "orchestration/lifecycle/run_lifecycle_registry.hpp"
#include "orchestration/managed/dispatch_guards.hpp"
#include "orchestration/managed/tool_check.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace {

constexpr int kRuns = 100;

void must(qz::storage::Connection& connection, const std::string& sql) {
  if (!connection.execute_batch(sql).has_value()) {
    std::fprintf(stderr, "seeding failed: %s\n", sql.c_str());
    std::abort();
  }
}

std::string session_of(int run) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-000000000000", run + 1);
  return id;
}

void BM_ManagedReadCheck(benchmark::State& state) {
  namespace fs = std::filesystem;
  namespace m = qz::orchestration::managed;
  qz::testing::ScopedTempDir dir;
  const fs::path worktree = dir.path() / "wt";
  fs::create_directories(worktree / "src");
  fs::create_directories(dir.path() / "project");
  qz::testing::write_text_file(worktree / "src" / "a.txt");
  const std::string path = (dir.path() / "quillarbor.db").string();
  auto opened = qz::storage::open_main_database(path);
  if (!opened) std::abort();
  auto database = std::make_shared<qz::storage::Database>(std::move(*opened));
  {
    auto connection = qz::storage::Connection::open(path);
    if (!connection) std::abort();
    const std::string plan =
        R"({"edges":[{"from":"plan","to":"write"}],"nodes":[{"id":"plan","kind":"agent_task"},{"id":"write",)"
        R"("kind":"agent_task","title":"Write it","instructions":"Change src/a.txt","acceptanceCriteria":["done"],)"
        R"("workspace":{"access":"write","isolation":"worktree","writeScope":["src/a.txt"]},)"
        R"("executor":{"agentId":"opencode","modelId":"m","permissionProfile":"autonomous"}}]})";
    must(*connection, "BEGIN");
    for (int i = 0; i < kRuns; ++i) {
      const std::string run = "r" + std::to_string(i);
      must(*connection, "INSERT INTO orchestration_runs (id, project_path, project_key, objective, plan_json, status, "
                        "created_at, updated_at) VALUES ('" +
                            run + "', '" + (dir.path() / "project").string() + "', 'k" + run + "', 'ship', '" + plan +
                            "', 'running', 1, 1)");
      must(*connection, "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, output_json, "
                        "created_at, updated_at) VALUES ('" +
                            run + "-plan', '" + run + "', 'plan', 1, 'succeeded', '\"the plan\"', 1, 1)");
      must(*connection, "INSERT INTO orchestration_step_attempts (id, run_id, node_id, attempt, status, session_id, "
                        "worktree_path, created_at, updated_at) VALUES ('" +
                            run + "-write', '" + run + "', 'write', 1, 'running', '" + session_of(i) + "', '" +
                            worktree.string() + "', 1, 1)");
    }
    must(*connection, "COMMIT");
  }
  qz::orchestration::RunLifecycleRegistry lifecycle;
  m::ManagedSessionRegistry registry;
  for (int i = 0; i < kRuns; ++i) {
    auto reserved = m::register_managed_session(registry, *database, session_of(i), {"r" + std::to_string(i), "write", 1},
                                                qz::agents::OrchestrationSessionPurpose::kAgentTurn);
    if (!reserved) {
      state.SkipWithError(reserved.error().c_str());
      return;
    }
    reserved->first->published = true;
  }
  // The check runs on this thread's own loop: the harness adds no hop.
  boost::asio::io_context io;
  const std::string session = session_of(kRuns / 2);
  const qz::json::Value input = *qz::json::parse(R"({"file_path":"src/a.txt"})");
  for (auto _ : state) {
    m::ToolCheckContext context{registry, lifecycle, database};
    auto done = boost::asio::co_spawn(io, m::check_managed_session_tool(context, session, "Read", input),
                                      boost::asio::use_future);
    io.restart();
    io.run();
    auto verdict = done.get();
    if (verdict.kind != qz::agents::ManagedToolVerdict::Kind::kAllowed) {
      state.SkipWithError(verdict.text.c_str());
      break;
    }
    benchmark::DoNotOptimize(verdict);
  }
}
BENCHMARK(BM_ManagedReadCheck)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
