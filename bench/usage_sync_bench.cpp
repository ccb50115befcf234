// A Claude Code usage sync from start to stored rows: the stand-in CLI of
// the tests (tests/fakes/fake_claude_stream.sh) answers the handshake and
// get_usage, and the windows land in a real main database. Most of the time
// is the process start and the shell's own start-up, which any probe pays.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "fakes/fake_cli_script.hpp"
#include "platform/process/child_reaper.hpp"
#include "remote/usage/usage_sync.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz {
namespace {

void BM_ClaudeUsageSync(benchmark::State& state) {
  log::testing::CaptureLogs quiet(log::Level::kError);
  process::start_child_reaper();
  testing::ScopedTempDir dir;
  testing::write_script(dir.path() / "bin" / "claude",
                        std::string("exec /bin/sh ") + QZ_SOURCE_DIR + "/tests/fakes/fake_claude_stream.sh \"$@\"\n");
  testing::ScopedEnv path("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
  testing::ScopedEnv home("HOME", dir.path().string());
  testing::ScopedEnv usage("FAKE_CLAUDE_USAGE",
                           R"({"limits":[{"kind":"session","percent":42,"resets_at":"2030-01-01T00:00:00Z"},)"
                           R"({"kind":"weekly_all","percent":7,"resets_at":"2030-01-05T00:00:00Z"}]})");
  auto opened = storage::open_main_database((dir.path() / "quillarbor.db").string());
  if (!opened.has_value()) {
    state.SkipWithError("the main database did not open");
    return;
  }
  auto database = std::make_shared<storage::Database>(std::move(*opened));
  auto runtime = rt::Runtime::start(2);
  for (auto _ : state) {
    auto synced = testing::block_on(runtime->executor(), remote::sync_agent_usage(*database, "claude_code"));
    if (!synced.has_value() || synced->size() != 2) {
      state.SkipWithError("the sync did not store the two windows");
      return;
    }
  }
}
BENCHMARK(BM_ClaudeUsageSync)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace qz

BENCHMARK_MAIN();
