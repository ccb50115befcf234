// Changelog costs through the IPC door: capture_changelog_entry on a
// 5,000-file repository with 10 files modified each turn (target <= 150 ms
// p50), and summarize_captured_changelog_entry against a provider on
// loopback that answers at once (target <= 5 ms p50 beyond the request; the
// bare request to the same provider is timed beside it).

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "changelog/changelog_service.hpp"
#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "fakes/fake_provider.hpp"
#include "ipc/command_table.hpp"
#include "ipc/invoke_handler.hpp"
#include "ipc/subsystem.hpp"
#include "model_client/provider_calls.hpp"
#include "seeded_repository.hpp"
#include "settings/settings_store.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/block_on.hpp"
#include "support/io_thread.hpp"

namespace qz::subsystems {
// Declared by hand, so the name and namespace have to stay those of the definition this program
// links with.
ipc::Subsystem changelog_subsystem();
}

namespace {

using namespace qz;

// The message content is a string that itself holds JSON. The raw literal keeps the backslashes,
// so the inner quotes reach the client still escaped.
const std::string kAnswer =
    R"({"choices":[{"message":{"content":"{\"headline\":\"Update d0\",\"description\":\"Changes.\",\"category\":\"feature\"}"}}],"usage":{"prompt_tokens":10,"completion_tokens":5}})";

// Member order matters: repository is derived from folder, and provider has to exist before the
// constructor puts its URL into the environment.
struct ChangelogBench {
  std::filesystem::path folder = bench::make_bench_folder("qz-changelog-bench");
  std::filesystem::path repository = folder / "repo";
  testing::FakeProvider provider{testing::ProviderAnswer::json(200, kAnswer)};
  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<storage::Database> database;
  std::shared_ptr<changelog::ChangelogService> changelogs;
  int turn = 0;

  ChangelogBench() {
    ::setenv("QUILLARBOR_APP_DATA_DIR", folder.c_str(), 1);
    ::setenv("QUILLARBOR_PROVIDER_API_BASE", provider.url().c_str(), 1);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything loads the settings.
    std::ofstream(folder / "settings.json")
        << R"({"changelogEnabled": true, "changelogProvider": "openai", "apiKeys": {"openai": "sk-bench"}})";
    bench::seed_repository(repository);
    auto opened = storage::open_main_database((folder / "quillarbor.db").string());
    if (!opened) std::abort();
    // The row inserted next has the id "s", the session that capture_args and the summary call
    // name.
    database = std::make_shared<storage::Database>(std::move(*opened));
    (void)database->with_connection([&](storage::Connection& connection) -> Result<void> {
      (void)connection.execute_batch(
          "INSERT INTO sessions (id, name, project_path, status, created_at) VALUES ('s', "
          "'n', '" +
          repository.string() + "', 'idle', '2024-01-01')");
      return {};
    });
    for (const auto& binding : subsystems::changelog_subsystem().commands) {
      // The descriptor goes in under the binding's own name first, so the table already has an
      // entry for that name when bind runs.
      table.add(ipc::CommandDescriptor{binding.name, 0, binding.kind, true, {}, {}});
      (void)table.bind(binding);
    }
    changelogs = std::make_shared<changelog::ChangelogService>(*database);
    // Goes into the state of the same application handle that call() sends along with each
    // message.
    app.state().manage(changelogs);
  }
  ~ChangelogBench() { std::filesystem::remove_all(folder); }

  void modify_ten_files() {
    ++turn;
    // Steps of 500 spread the writes over the 5,000 files: 0, 500, up to 4500. Opening truncates
    // each file to a single line, and the turn number makes that line differ from the previous
    // turn's.
    for (int i = 0; i < 10; ++i) std::ofstream(bench::seeded_file(repository, i * 500)) << "turn " << turn << "\n";
  }

  // One call through invoke_handler, driven until it answers.
  std::optional<json::Value> call(const std::string& name, const std::string& args) {
    // A context per call lets run() return once this call has no work left. The reply writes to a
    // local by reference, which holds because run() finishes before the function returns.
    boost::asio::io_context io;
    std::optional<ipc::CommandOutcome> outcome;
    // args has to be valid JSON, since the parsed value is dereferenced right here.
    ipc::IpcCall ipc_call{ipc::IpcMessage{name, *json::parse(args), {"main", app}},
                          ipc::IpcReply([&](ipc::CommandOutcome o) { outcome = std::move(o); }),
                          {}};
    ipc::invoke_handler(table, io.get_executor(), std::move(ipc_call));
    io.run();
    // Empty both when no reply came and when the command answered with an error; callers can't
    // tell the two apart.
    if (!outcome || !outcome->has_value()) return std::nullopt;
    return std::move(**outcome);
  }

  std::string capture_args() const {
    // The path is pasted in unescaped, so it must not contain quotes or backslashes. The prompt
    // carries the current turn, so call modify_ten_files first.
    return R"({"sessionId":"s","projectPath":")" + repository.string() +
           R"(","toolsUsed":["Edit: d0/f0.txt"],"userPrompt":"turn )" + std::to_string(turn) +
           R"(","assistantSummary":"done","sessionMode":"normal"})";
  }
};

ChangelogBench& bench_state() {
  // Built on the first call and shared by all benchmarks here, so the repository is seeded once
  // and turn keeps counting across repetitions. Callers fetch it before their loop, which keeps
  // the setup out of the measured time.
  static ChangelogBench bench;
  return bench;
}

void BM_CaptureChangelogEntry5000Files10Modified(benchmark::State& state) {
  auto& bench = bench_state();
  for (auto _ : state) {
    // Rewriting the files is preparation, so only the capture itself is timed.
    state.PauseTiming();
    bench.modify_ten_files();
    state.ResumeTiming();
    auto captured = bench.call("capture_changelog_entry", bench.capture_args());
    if (!captured) state.SkipWithError("the capture failed");
  }
}
BENCHMARK(BM_CaptureChangelogEntry5000Files10Modified)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_SummarizeCapturedChangelogEntry(benchmark::State& state) {
  auto& bench = bench_state();
  for (auto _ : state) {
    state.PauseTiming();
    bench.modify_ten_files();
    // Each summary gets a capture of its own, made while the timer is paused, because the command
    // is addressed by captureId.
    auto captured = bench.call("capture_changelog_entry", bench.capture_args());
    const auto* id = captured ? captured->find("captureId") : nullptr;
    // Covers three cases: the capture failed, the answer has no captureId, or the captureId is not
    // a string.
    if (id == nullptr || id->as_string() == nullptr) {
      state.SkipWithError("the capture failed");
      break;
    }
    const auto args = R"({"captureId":")" + *id->as_string() + R"(","sessionId":"s"})";
    state.ResumeTiming();
    auto summarized = bench.call("summarize_captured_changelog_entry", args);
    if (!summarized) state.SkipWithError("the summary failed");
  }
}
BENCHMARK(BM_SummarizeCapturedChangelogEntry)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The request alone, to the same provider: what the summary spends beyond it
// is the difference of the two medians.
void BM_BareProviderRequest(benchmark::State& state) {
  (void)bench_state();
  // Started once outside the loop, so creating the thread is not part of a request's time. The
  // discarded bench_state() call above matters: its constructor points the provider base URL at
  // the loopback provider.
  testing::IoThread io;
  for (auto _ : state) {
    // Provider and key are the ones in the bench's settings.json.
    auto reply = testing::block_on(io.executor(), model_client::call_model_provider(
                                                      "openai", "sk-bench", "gpt-5.4-mini", "system", "user", "off"));
    if (!reply) state.SkipWithError("the request failed");
  }
}
BENCHMARK(BM_BareProviderRequest)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The settings load every summary starts with.
void BM_LoadChangelogSettings(benchmark::State& state) {
  (void)bench_state();
  for (auto _ : state) {
    // The path is worked out inside the loop as well, so its cost is included. The bench_state()
    // call above has set the data folder and written the file.
    auto settings = settings::load_app_settings(settings::settings_file_path());
    if (!settings) state.SkipWithError("the settings did not load");
  }
}
// No repetitions here, so this reports a single result and not aggregates like the others.
BENCHMARK(BM_LoadChangelogSettings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
