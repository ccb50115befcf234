// The start-up and exit of the real executable: the clean-shutdown marker
// across runs, the fatal start-up exits, the retention sweep lines, the
// order of the start-up servers' lines, the exit signals, and one running
// instance per data folder.

#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>
#include <thread>

#include "lib/app_process.hpp"
#include "core/time/time_text.hpp"
#include "lib/startup/retention_sweeps.hpp"
#include "storage/connection.hpp"
#include "storage/database.hpp"

namespace qz::lib::testing {
namespace {

bool has_line(const std::string& text, const std::string& line) {
  return text.find(line + "\n") != std::string::npos;
}

// Standard error without the native splash's own "[splash] ..." lines.
std::string without_splash_lines(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 9, "[splash] ") != 0) kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

// Catches a marker written late or not consumed, a backup taken on a first
// start, and a killed run that still counts as clean.
TEST(StartupProcess, CleanShutdownIsReportedOnlyAfterAnOrderlyExit) {
  AppSandbox sandbox;
  const auto marker = sandbox.data_dir() / "quillarbor.db.clean";
  const auto backup = sandbox.data_dir() / "quillarbor.db.backup";
  // Legacy data under the user's data folder moves even though the override is set.
  const auto legacy = sandbox.root() / "home" / ".local" / "share" / "dev.quillarbor.app";
  std::filesystem::create_directories(legacy);
  write_text_file(legacy / "settings.json", "{}");

  {
    SCOPED_TRACE("first start");
    AppProcess app(sandbox, {});
    auto bridge = app.wait_for_bridge();
    ASSERT_TRUE(bridge.has_value());
    auto reply = AppProcess::invoke(*bridge, "was_clean_shutdown");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "false");
    EXPECT_FALSE(std::filesystem::exists(backup));
    EXPECT_EQ(std::filesystem::status(sandbox.data_dir()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    EXPECT_EQ(read_text_file(marker), "1");
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / "shell-bridge.json"));
    std::string log = read_text_file(sandbox.log_file());
    EXPECT_THAT(log, ::testing::HasSubstr("[quillarbor_lib][INFO] Quillarbor 1.35.0 starting"));
    EXPECT_THAT(log, ::testing::HasSubstr("[quillarbor_lib][INFO] [exit] Graceful cleanup completed"));
    EXPECT_THAT(log, ::testing::HasSubstr("[exit] Final process cleanup: CleanupReport { terminated: 0, removed: 0, "
                                          "skipped_other_owner: 0, retained: 0, errors: [] }"));
    std::string err = app.stderr_text();
    EXPECT_THAT(err, ::testing::HasSubstr("[migration] Moving data from " + legacy.string() + " to " +
                                          (legacy.parent_path() / "dev.quillarbor.myapp").string() + "\n"));
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("[startup]")));
    EXPECT_TRUE(std::filesystem::exists(legacy.parent_path() / "dev.quillarbor.myapp" / "settings.json"));
    EXPECT_FALSE(std::filesystem::exists(legacy));
  }
  {
    SCOPED_TRACE("second start, then killed");
    AppProcess app(sandbox, {});
    auto bridge = app.wait_for_bridge();
    ASSERT_TRUE(bridge.has_value());
    EXPECT_EQ(AppProcess::invoke(*bridge, "was_clean_shutdown").body, "true");
    EXPECT_EQ(AppProcess::invoke(*bridge, "was_clean_shutdown").body, "true");
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(std::filesystem::exists(backup));
    app.send_signal(SIGKILL);
    EXPECT_EQ(app.wait(), 128 + SIGKILL);
  }
  {
    SCOPED_TRACE("third start after the kill");
    AppProcess app(sandbox, {});
    auto bridge = app.wait_for_bridge();
    ASSERT_TRUE(bridge.has_value());
    EXPECT_EQ(AppProcess::invoke(*bridge, "was_clean_shutdown").body, "false");
    app.send_signal(SIGINT);
    EXPECT_EQ(app.wait(), 0);
    EXPECT_EQ(read_text_file(marker), "1");
  }
}

// Catches a fatal start-up that goes on, exits with another code, or words
// its line differently.
TEST(StartupProcess, FatalStartupFailuresWriteOneLineAndExitWith1) {
  struct Case {
    std::string name;
    std::function<void(AppSandbox&)> arrange;
    std::function<std::string(const AppSandbox&)> expected_prefix;
    int lines = 1;
  };
  const std::vector<Case> cases = {
      {"data directory below a file",
       [](AppSandbox& s) {
         write_text_file(s.root() / "plain-file", "x");
         s.set_env("QUILLARBOR_APP_DATA_DIR", (s.root() / "plain-file" / "data").string());
       },
       [](const AppSandbox& s) {
         return "FATAL: Cannot create data directory " + (s.root() / "plain-file" / "data").string() +
                ": Not a directory (os error 20)\n";
       }},
      {"database file is no database",
       [](AppSandbox& s) {
         std::filesystem::create_directories(s.data_dir());
         write_text_file(s.database(), std::string(4096, 'x'));
       },
       // The start-up backup cannot read it either, and says so first.
       [](const AppSandbox& s) {
         return "WARNING: Could not back up database before migration: file is not a database\n"
                "FATAL: Cannot initialize database at " +
                s.database().string() + ": ";
       },
       2},
      {"no data directory at all",
       [](AppSandbox& s) {
         s.set_env("QUILLARBOR_APP_DATA_DIR", "");
         s.set_env("HOME", std::nullopt);
         s.set_env("XDG_DATA_HOME", std::nullopt);
       },
       [](const AppSandbox&) {
         return std::string("FATAL: Cannot determine data directory. Ensure your home directory exists.\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSandbox sandbox;
    c.arrange(sandbox);
    AppProcess app(sandbox, {});
    EXPECT_EQ(app.wait(), 1);
    std::string err = without_splash_lines(app.stderr_text());
    EXPECT_THAT(err, ::testing::StartsWith(c.expected_prefix(sandbox)));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.lines) << err;
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / "shell-bridge.json"));
  }
}

// Catches a backup failure that ends the start, or whose warning words the
// system's reason with the copy's own steps and temporary names.
TEST(StartupProcess, AFailedBackupWarnsWithTheSystemsReasonAndTheStartGoesOn) {
  AppSandbox sandbox;
  std::filesystem::create_directories(sandbox.data_dir());
  ASSERT_TRUE(storage::open_main_database(sandbox.database().string()).has_value());
  // A folder that is not empty holds the backup's name: nothing can replace it.
  std::filesystem::create_directories(sandbox.data_dir() / "quillarbor.db.backup" / "kept");

  AppProcess app(sandbox, {});
  auto bridge = app.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  EXPECT_EQ(AppProcess::invoke(*bridge, "was_clean_shutdown").status, 200);
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
  EXPECT_EQ(without_splash_lines(app.stderr_text()),
            "WARNING: Could not back up database before migration: Is a directory (os error 21)\n");
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.data_dir() / "quillarbor.db.backup" / "kept"));
}

void seed_rows_for_every_sweep(const AppSandbox& sandbox) {
  std::filesystem::create_directories(sandbox.data_dir());
  auto db = storage::open_main_database(sandbox.database().string());
  ASSERT_TRUE(db.has_value()) << db.error().display();
  const auto now = std::chrono::system_clock::now();
  const auto seconds = [](auto time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  };
  const std::string forty_days_ago = time::rfc3339(now - std::chrono::hours(24 * 40), time::Fraction::kAuto, time::Offset::kNumericOffset);
  const std::int64_t hundred_days_ago = seconds(now - std::chrono::hours(24 * 100));
  auto seeded = db->with_connection([&](storage::Connection& c) -> Result<void> {
    auto run = [&](auto result) -> Result<void> {
      if (!result.has_value()) return fail(AppError::database(result.error().message));
      return {};
    };
    QZ_TRY_VOID(run(c.execute("INSERT INTO sessions (id, name, project_path, status, created_at, closed_at) "
                              "VALUES ('old', 'o', '/p', 'closed', ?1, ?1)",
                              forty_days_ago)));
    QZ_TRY_VOID(run(c.execute("INSERT INTO sessions (id, name, project_path, status, created_at, was_open) "
                              "VALUES ('live', 'l', '/p', 'connected', ?1, 0)",
                              forty_days_ago)));
    QZ_TRY_VOID(run(c.execute("INSERT INTO session_messages (id, session_id, role, content, timestamp) VALUES "
                              "('m1', 'old', 'user', 'a', ?1), ('m2', 'old', 'user', 'b', ?1), "
                              "('m3', 'live', 'user', 'c', ?1)",
                              forty_days_ago)));
    QZ_TRY_VOID(run(c.execute("INSERT INTO monitor_runs (id, project_path, status, started_at) VALUES "
                              "('r-old', '/p', 'done', ?1), ('r-live', '/p', 'running', ?2)",
                              hundred_days_ago, seconds(now))));
    QZ_TRY_VOID(run(c.execute(
        "INSERT INTO monitor_findings (id, project_path, source_id, fingerprint, title, first_seen, last_seen, "
        "status, created_at, updated_at) VALUES ('f-old', '/p', 's', 'fp1', 't', ?1, ?1, 'resolved', ?1, ?1), "
        "('f-open', '/p', 's', 'fp2', 't', ?1, ?1, 'new', ?1, ?1)",
        hundred_days_ago)));
    QZ_TRY_VOID(run(c.execute(
        "INSERT INTO merge_integration_runs (run_id, schema_version, revision, source_session_id, current_session_id, "
        "project_path, project_path_key, source_worktree_path, source_worktree_key, source_branch, base_branch, "
        "intent, status, payload_json, created_at, updated_at) VALUES ('mi-1', 1, 1, 'old', 'old', '/p', '/p', "
        "'/w', '/w', 'feature', 'main', 'finish_branch', 'active', '{}', ?1, ?1)",
        forty_days_ago)));
    return {};
  });
  ASSERT_TRUE(seeded.has_value()) << seeded.error().display();
}

// Catches sweeps that run against the settings, report zero counts, or
// stop the start-up.
TEST(StartupProcess, RetentionSweepsReportOnlyNonZeroCounts) {
  struct Case {
    std::string name;
    std::optional<std::string> settings;
    bool messages_deleted;
    bool receipt_retired = true;
  };
  const std::vector<Case> cases = {
      {"no settings file: 30 days by default", std::nullopt, true},
      {"retention 0 keeps messages", R"({"sessionLogsEnabled": true, "sessionLogsRetentionDays": 0})", false},
      {"session logs off", R"({"sessionLogsEnabled": false})", false},
      // Unreadable settings do not read as "integration off": the receipt stays.
      {"unreadable settings skip only their sweeps", "{not json", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSandbox sandbox;
    seed_rows_for_every_sweep(sandbox);
    if (c.settings) write_text_file(sandbox.data_dir() / "settings.json", *c.settings);
    AppProcess app(sandbox, {});
    ASSERT_TRUE(app.wait_for_bridge().has_value());
    // Supervised Git integration is off by default: the setup hook's sweep
    // retires the stored merge-integration receipt.
    const std::string ledger_line =
        c.receipt_retired ? "[merge-integration] retired receipt run=mi-1: supervised Git integration is disabled "
                            "(archived in merge_integration_runs_quarantine)"
                          : "[merge-integration] startup sweep left the ledger untouched: couldn't read the "
                            "supervised Git integration switch: ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const auto log_text = [&] {
      return std::filesystem::exists(sandbox.log_file()) ? read_text_file(sandbox.log_file()) : std::string();
    };
    while (log_text().find(ledger_line) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    std::string err = app.stderr_text();
    EXPECT_THAT(log_text(), ::testing::HasSubstr(ledger_line));
    auto db = storage::open_main_database(sandbox.database().string());
    ASSERT_TRUE(db.has_value());
    auto moved = db->with_connection([](storage::Connection& conn) {
      return storage::with_context(
          conn.query_value<std::string>("SELECT (SELECT COUNT(*) FROM merge_integration_runs) || '|' || "
                                        "ifnull(group_concat(run_id || ':' || quarantine_reason), '') "
                                        "FROM merge_integration_runs_quarantine"),
          "");
    });
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(moved->value_or(""), c.receipt_retired ? "0|mi-1:supervised Git integration is disabled" : "1|");
    EXPECT_EQ(has_line(err, "[startup] Cleaned up 2 expired session message(s)"), c.messages_deleted) << err;
    EXPECT_TRUE(has_line(err, "[startup] Monitor retention: purged 1 run(s), 0 health row(s), 1 finding(s)")) << err;
    EXPECT_TRUE(has_line(err, "[startup] Monitor: failed over 1 interrupted run(s)")) << err;
    EXPECT_TRUE(has_line(err, "[startup] Closed 1 orphaned 'connected' session(s)")) << err;
    EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("[startup] Failed"))) << err;
  }
}

// Catches a busy or malformed shell port that panics, or is found only after
// the database was opened.
TEST(StartupProcess, UnusableShellPortIsAFatalStartupError) {
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t length = sizeof(address);
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string busy = std::to_string(ntohs(address.sin_port));

  struct Case {
    std::string value;
    std::string line;
  };
  const std::vector<Case> cases = {
      {busy, "FATAL: Cannot start the shell bridge: cannot listen on 127.0.0.1:" + busy + ": Address already in use\n"},
      {"http", "FATAL: QUILLARBOR_SHELL_PORT is not a port number: \"http\"\n"},
      {"65536", "FATAL: QUILLARBOR_SHELL_PORT is not a port number: \"65536\"\n"},
      {"-1", "FATAL: QUILLARBOR_SHELL_PORT is not a port number: \"-1\"\n"},
      {" 80", "FATAL: QUILLARBOR_SHELL_PORT is not a port number: \" 80\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    AppSandbox sandbox;
    sandbox.set_env("QUILLARBOR_SHELL_PORT", c.value);
    AppProcess app(sandbox, {});
    EXPECT_EQ(app.wait(), 1);
    EXPECT_EQ(without_splash_lines(app.stderr_text()), c.line);
    EXPECT_FALSE(std::filesystem::exists(sandbox.database()));
    EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / "panic.log"));
  }
  ::close(blocker);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

constexpr const char* kStartLine = "[quillarbor_lib][INFO] Quillarbor 1.35.0 starting";

// Catches an overridden instance that logs into the shared state folder: two
// instances on two data folders then write one file.
TEST(StartupProcess, EachOverriddenDataFolderKeepsItsOwnLog) {
  AppSandbox first;
  AppSandbox second;
  // One home and one state folder for both: only the data folders differ.
  for (const char* name : {"HOME", "XDG_STATE_HOME"}) second.set_env(name, first.env().at(name));
  {
    AppProcess one(first, {});
    AppProcess two(second, {});
    ASSERT_TRUE(one.wait_for_bridge().has_value());
    ASSERT_TRUE(two.wait_for_bridge().has_value());
    one.send_signal(SIGTERM);
    two.send_signal(SIGTERM);
    EXPECT_EQ(one.wait(), 0);
    EXPECT_EQ(two.wait(), 0);
  }
  for (const AppSandbox* sandbox : {&first, &second}) {
    const std::string log = read_text_file(sandbox->data_dir() / "state" / "quillarbor.log");
    EXPECT_EQ(count_of(log, kStartLine), 1U) << log;
  }
  EXPECT_FALSE(std::filesystem::exists(first.root() / "state"));
  EXPECT_FALSE(std::filesystem::exists(first.root() / "home" / ".local" / "state"));
}

// Catches the default moved along: without the override the log stays in
// the state folder, and the data folder holds no state folder.
TEST(StartupProcess, WithoutTheOverrideTheLogIsInTheStateFolder) {
  AppSandbox sandbox;
  sandbox.set_env("QUILLARBOR_APP_DATA_DIR", std::nullopt);
  const auto data = sandbox.root() / "home" / ".local" / "share" / "dev.quillarbor.myapp";
  AppProcess app(sandbox, {});
  // Printed once the start is complete, long after the log was opened.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.stdout_text().find("Quillarbor core running at ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_THAT(app.stdout_text(), ::testing::StartsWith("Quillarbor core running at http://127.0.0.1:"));
  EXPECT_THAT(app.stdout_text(), ::testing::HasSubstr(" (details in " + (data / "shell-bridge.json").string() + ")\n"));
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
  EXPECT_EQ(count_of(read_text_file(sandbox.root() / "state" / "quillarbor" / "quillarbor.log"), kStartLine), 1U);
  EXPECT_TRUE(std::filesystem::exists(data / "quillarbor.db"));
  EXPECT_FALSE(std::filesystem::exists(data / "state"));
}

// Catches the telemetry receiver started beside the approval server rather
// than after it: their start lines then reach the log in either order.
TEST(StartupProcess, TheTelemetryReceiverStartsAfterTheApprovalServer) {
  const std::string approval_line = "[quillarbor_lib][INFO] [setup] Approval server started on port ";
  const std::string receiver_line = "[quillarbor_lib][INFO] [setup] OTLP telemetry receiver started on port ";
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  ASSERT_TRUE(app.wait_for_bridge().has_value());
  const std::string log = app.wait_for_log(receiver_line);
  const auto approval = log.find(approval_line);
  ASSERT_NE(approval, std::string::npos) << log;
  EXPECT_LT(approval, log.find(receiver_line)) << log;
  app.send_signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

// Catches a closed terminal (SIGHUP) that kills the core mid-run: stale info
// file, no clean-shutdown marker.
TEST(StartupProcess, HangUpIsAnExitRequest) {
  AppSandbox sandbox;
  AppProcess app(sandbox, {});
  ASSERT_TRUE(app.wait_for_bridge().has_value());
  app.send_signal(SIGHUP);
  EXPECT_EQ(app.wait(), 0);
  EXPECT_EQ(read_text_file(sandbox.data_dir() / "quillarbor.db.clean"), "1");
  EXPECT_FALSE(std::filesystem::exists(sandbox.data_dir() / "shell-bridge.json"));
}

// Catches a maximized main window that the exit does not save because the
// headless shell gives it no size: every later start then takes itself for a
// first run.
TEST(StartupProcess, AMaximizedMainWindowIsSavedAtExit) {
  AppSandbox sandbox;
  const auto state_file = sandbox.root() / "home" / ".config" / "quillarbor" / "window-state.json";
  for (const char* start : {"first start", "second start"}) {
    SCOPED_TRACE(start);
    AppProcess app(sandbox, {});
    auto bridge = app.wait_for_bridge();
    ASSERT_TRUE(bridge.has_value());
    EXPECT_EQ(AppProcess::invoke(*bridge, "frontend_ready").status, 200);
    app.send_signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    EXPECT_THAT(read_text_file(state_file), ::testing::EndsWith("\"maximized\": true\n}"));
  }
  const std::string log = read_text_file(sandbox.log_file());
  const std::string first_run = "[window-state] first run \xE2\x80\x94 opening maximized";
  const auto first = log.find(first_run);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(first_run, first + 1), std::string::npos) << log;
}

// Catches a second instance on the same data folder that replaces the first's
// shell-bridge.json (and deletes it when it stops), starts its own work on
// the folder, or leaves a lock behind that refuses the next start.
TEST(StartupProcess, ASecondInstanceOnTheDataFolderEndsAndTheFirstStaysReachable) {
  AppSandbox sandbox;
  const auto info_file = sandbox.data_dir() / "shell-bridge.json";
  AppProcess first(sandbox, {});
  auto bridge = first.wait_for_bridge();
  ASSERT_TRUE(bridge.has_value());
  const std::string first_info = read_text_file(info_file);
  {
    AppProcess second(sandbox, {});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_EQ(without_splash_lines(second.stderr_text()),
              "FATAL: Another Quillarbor instance (pid " + std::to_string(first.pid()) +
                  ") is already running on the data directory " + sandbox.data_dir().string() +
                  "; stop it first, or give this one a data directory of its own (QUILLARBOR_APP_DATA_DIR).\n");
    EXPECT_EQ(second.stdout_text(), "");
    EXPECT_EQ(read_text_file(info_file), first_info);
  }
  EXPECT_EQ(read_text_file(info_file), first_info);
  EXPECT_EQ(AppProcess::invoke(*bridge, "was_clean_shutdown").status, 200);
  // Only the first got as far as opening the log.
  EXPECT_EQ(count_of(read_text_file(sandbox.log_file()), kStartLine), 1U);

  first.send_signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(std::filesystem::exists(info_file));
  AppProcess next(sandbox, {});
  ASSERT_TRUE(next.wait_for_bridge().has_value());
  next.send_signal(SIGTERM);
  EXPECT_EQ(next.wait(), 0);
}

}  // namespace
}  // namespace qz::lib::testing
