/*
 * Runs the merge-integration startup sweep as a coroutine against three states of settings.json
 * and checks which ledger table a seeded row ends up in. Each case builds its own folders,
 * environment, database and io_context, and pumps that context by hand in short slices, so the
 * captured log can be examined between slices. Once the awaited line appears, both tables are
 * read; then the sweep is cancelled and pumped until its completion handler has run, since that
 * handler writes to a local of the loop body.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "core/log/capture_logs.hpp"
#include "lib/setup/startup_sweep_services.hpp"
#include "settings/narrow_readers.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"
#include "support/text_file.hpp"

namespace qz::lib::testing {
namespace startup_ledger_sweep_test {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Returns the ids in ascending order. A failed prepare or step isn't reported: the list just ends
// there, so a query error looks like an empty table. The table name is concatenated because SQL
// can't bind an identifier as a parameter.
std::vector<std::string> ledger_run_ids(storage::Database& database, const std::string& table) {
  std::vector<std::string> ids;
  (void)database.with_connection([&](storage::Connection& connection) -> Result<void> {
    auto statement = connection.prepare("SELECT run_id FROM " + table + " ORDER BY run_id");
    if (!statement.has_value()) return {};
    while (true) {
      auto row = statement->step();
      if (!row.has_value() || !*row) break;
      ids.push_back(statement->column_text(0));
    }
    return {};
  });
  return ids;
}

// The start-up sweep with the application's own services, on a real ledger,
// up to its first log line about the ledger. Only a switch read as off
// retires live receipts; a settings.json that cannot be read leaves them.
TEST(StartupLedgerSweep, OnlyASwitchReadAsOffRetiresReceipts) {
  struct Case {
    const char* name;
    std::function<void(const stdfs::path& settings)> make_settings;
    // Matched as a prefix, so the reason that follows "switch: " is left open.
    const char* awaited_line;
    bool retired;
  };
  // The two unreadable cases fail at different stages: a directory can't be read as a file, while
  // "{" reads well but doesn't parse.
  const std::vector<Case> cases{
      {"no settings file", [](const stdfs::path&) {},
       "[merge-integration] retired receipt run=run-1: supervised Git integration is disabled", true},
      {"settings.json is a directory", [](const stdfs::path& settings) { stdfs::create_directory(settings); },
       "[merge-integration] startup sweep left the ledger untouched: couldn't read the supervised Git integration "
       "switch: ",
       false},
      {"settings.json is not JSON", [](const stdfs::path& settings) { qz::testing::write_text_file(settings, "{"); },
       "[merge-integration] startup sweep left the ledger untouched: couldn't read the supervised Git integration "
       "switch: ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qz::testing::ScopedTempDir dir;
    qz::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
    qz::testing::ScopedEnv data("QUILLARBOR_APP_DATA_DIR", (dir.path() / "data").string());
    // Must come before make_settings, whose create_directory makes only the last path component
    // and needs its parent.
    stdfs::create_directories(dir.path() / "data");
    c.make_settings(dir.path() / "data" / "settings.json");
    settings::reset_supervised_git_switch_cache();

    qz::testing::SessionDatabase ledger;
    ledger.sql(
        "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, "
        "current_session_id, project_path, project_path_key, source_worktree_path, source_worktree_key, "
        "source_branch, base_branch, intent, status, payload_json, created_at, updated_at) VALUES ('run-1', 1, 1, "
        "'s', 's', '/p', '/p', '/w', '/w', 'feature', 'main', 'finish_branch', 'active', '{}', "
        "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z')");

    auto state = std::make_shared<agents::AppState>(ledger.database());
    state->startup_recovery = std::make_shared<agents::StartupRecovery>();
    shell::ApplicationHandle app;
    app.state().manage(state);
    app.state().manage(state->startup_recovery);
    log::testing::CaptureLogs logs;
    boost::asio::io_context io;
    boost::asio::cancellation_signal stop_sweep;
    bool sweep_ended = false;
    auto on_sweep_end = [&sweep_ended](const std::exception_ptr&) { sweep_ended = true; };
    // The coroutine first runs when io is pumped below. Binding the slot to the completion handler
    // is what lets stop_sweep reach it; the handler ignores the exception, so a cancelled or
    // failed sweep also counts as ended.
    boost::asio::co_spawn(io, merge_integration::startup_merge_integration_sweep(app, startup_sweep_services(app), {}),
                          boost::asio::bind_cancellation_slot(stop_sweep.slot(), on_sweep_end));
    auto logged = [&] {
      const auto messages = logs.messages();
      return std::any_of(messages.begin(), messages.end(),
                         [&](const std::string& m) { return m.starts_with(c.awaited_line); });
    };
    // The limit only bounds a hang; the loop ends within a slice of the line appearing.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (!logged() && std::chrono::steady_clock::now() < give_up) io.run_for(10ms);
    EXPECT_TRUE(logged());
    // Checking both tables tells a moved row from a deleted one: when retired, run-1 is gone from
    // the first and present in the second.
    EXPECT_EQ(ledger_run_ids(*ledger.database(), "merge_integration_runs").empty(), c.retired);
    EXPECT_EQ(ledger_run_ids(*ledger.database(), "merge_integration_runs_quarantine").empty(), !c.retired);

    stop_sweep.emit(boost::asio::cancellation_type::terminal);
    const auto stop_limit = std::chrono::steady_clock::now() + 10s;
    while (!sweep_ended && std::chrono::steady_clock::now() < stop_limit) io.run_for(10ms);
    EXPECT_TRUE(sweep_ended);
  }
  // Keeps the last case's switch reading from reaching later tests in the same process.
  settings::reset_supervised_git_switch_cache();
}

}  // namespace startup_ledger_sweep_test
}  // namespace qz::lib::testing
