// preflight_verify_all's body over 40 capabilities: 20 shell checks of
// `true` (a catalog recipe, so nothing waits for an approval) and 20
// environment and stored-secret checks, against a real main database;
// target 300 ms wall per run. One shell check alone gives the spawn cost.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "core/runtime/runtime.hpp"
#include "platform/shell/application_handle.hpp"
#include "preflight/preflight_commands.hpp"
#include "preflight/verification/shell_check.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace {

// The two counts add up to the 40 statuses a run must return.
constexpr int kShellChecks = 20;
constexpr int kValueChecks = 20;

// Builds the manifest with the shell checks first, sh0 to sh19, then v0 to v19. The benchmark
// relies on this order when it takes status 0 for a shell check.
std::string manifest_text() {
  std::string text = "schema_version: '1.0'\nproject: bench\ncapabilities:\n";
  for (int i = 0; i < kShellChecks; ++i) {
    // The command is the same `true` as in the recipe the benchmark writes for bench.true; change
    // both together.
    text += "  - {id: sh" + std::to_string(i) +
            ", catalog_ref: bench.true, name: T, category: auto_resolvable,\n"
            "     verification: {kind: shell_command, command: 'true', success_when: null, timeout_ms: 5000}}\n";
  }
  for (int i = 0; i < kValueChecks; ++i) {
    // Even entries look for the HOME variable and odd ones for the secret k, so 20 value checks
    // make ten of each.
    const bool env = i % 2 == 0;
    text += "  - {id: v" + std::to_string(i) + ", catalog_ref: bench.value, name: V, category: guided_human,\n" +
            (env ? "     verification: {kind: env_var_present, var_name: HOME}}\n"
                 : "     verification: {kind: secret_present, key: k}}\n");
  }
  return text;
}

void BM_PreflightVerifyAll(benchmark::State& state) {
  qz::testing::ScopedTempDir dir;
  // Both variables point into the temporary folder and are set before anything is opened, so the
  // run works on its own data and catalog.
  qz::testing::ScopedEnv data("QUILLARBOR_APP_DATA_DIR", (dir.path() / "data").string());
  qz::testing::ScopedEnv resources("QUILLARBOR_RESOURCE_DIR", (dir.path() / "resources").string());
  qz::testing::write_text_file(dir.path() / "resources" / "catalog" / "system" / "true.yaml",
                               "schema_version: 1\ncatalog_ref: bench.true\ndisplay_name: T\nservice: {name: T}\n"
                               "verification_recipe: {kind: shell_command, command: 'true'}\n"
                               "remediation: {kind: external_only}\n");
  const auto project = dir.path() / "project";
  qz::testing::write_text_file(project / "preflight.yaml", manifest_text());
  auto opened = qz::storage::open_main_database((dir.path() / "quillarbor.db").string());
  if (!opened.has_value()) {
    state.SkipWithError(opened.error().display().c_str());
    return;
  }
  qz::storage::Database database(std::move(*opened));
  qz::shell::ApplicationHandle app;
  auto runtime = qz::rt::Runtime::start(2);
  for (auto _ : state) {
    // Blocks until the whole command has finished on the runtime, so an iteration covers all the
    // checks, from first to last.
    auto statuses =
        qz::testing::block_on(runtime->executor(), qz::preflight::verify_all_command(app, database, project.string()));
    // A run that returns fewer than 40 statuses did less work, and its time would not be
    // comparable.
    if (!statuses.has_value() || statuses->size() != kShellChecks + kValueChecks) {
      state.SkipWithError("verify_all failed");
      break;
    }
    // Shows that the commands really ran and passed, and were not merely listed. The value checks
    // are held only to the count, since their outcome depends on the environment and the stored
    // secrets.
    if ((*statuses)[0].state != qz::preflight::CapabilityState::kSatisfied) {
      state.SkipWithError("the shell check did not pass");
      break;
    }
  }
  // A break out of the loop also comes here, so the runtime is stopped before the database and the
  // folder go away.
  runtime->shutdown();
}
// The work happens on runtime threads and in child processes, so wall time is what counts. At 300
// ms a run, the 2 s minimum gives about seven iterations.
BENCHMARK(BM_PreflightVerifyAll)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// Calls the check directly, without manifest, catalog or database, so what is left is mainly
// starting `true` and waiting for it.
void BM_PreflightShellCheckSpawn(benchmark::State& state) {
  auto runtime = qz::rt::Runtime::start(1);
  for (auto _ : state) {
    auto outcome =
        qz::testing::block_on(runtime->executor(), qz::preflight::run_shell_check("true", std::nullopt, 5000));
    benchmark::DoNotOptimize(outcome);
  }
  runtime->shutdown();
}
BENCHMARK(BM_PreflightShellCheckSpawn)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
