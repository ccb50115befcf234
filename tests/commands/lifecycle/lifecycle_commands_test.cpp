/*
 * Drives the lifecycle commands through a command table and checks both their answers and their
 * effects on shared state. The fixture hands the application the same objects the tests keep
 * pointers to, so a test can raise a flag or read a counter directly around a call. The splash
 * test registers its own splash and window and adds a coroutine that waits on the recovery signal.
 * Paths lead into a temp folder, where the log test looks for its files.
 */
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fstream>

#include "agents/app_state.hpp"
#include "commands/lifecycle/command_driver.hpp"
#include "commands/lifecycle/lifecycle_subsystem.hpp"
#include "core/json/writer.hpp"
#include "core/log/capture_logs.hpp"
#include "lifecycle/wake_signals.hpp"
#include "platform/dirs/app_paths.hpp"
#include "splash_native/splash_state.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"

namespace qz::commands {
namespace {

using command_testing::run_command;

// startup_recovery has to be set here, because the fixture registers that same pointer separately
// and the splash test waits on its signal.
std::shared_ptr<agents::AppState> lifecycle_app_state() {
  auto state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
  state->startup_recovery = std::make_shared<agents::StartupRecovery>();
  return state;
}

// Stands in for a real splash window and keeps what it was told, so tests can count reports and
// closes.
class RecordingSplash : public splash_native::SplashHandle {
 public:
  void set_progress(float percent, std::string_view label) override {
    // The label is copied, since the view need not outlive the call.
    reports.emplace_back(percent, std::string(label));
  }
  void close() override { ++closes; }
  std::vector<std::pair<float, std::string>> reports;
  int closes = 0;
};

class LifecycleCommandsTest : public ::testing::Test {
 protected:
  LifecycleCommandsTest() {
    command_testing::bind_subsystem(table, subsystems::lifecycle_subsystem());
    app.state().manage(state);
    app.state().manage(state->startup_recovery);
    app.state().manage(wake_signals);
    auto paths = std::make_shared<platform::AppPaths>();
    // Log files are expected under user_state, in its logs folder.
    paths->user_state = dirs.path() / "state" / "quillarbor";
    paths->config = dirs.path() / "config" / "quillarbor";
    app.state().manage(paths);
  }
  std::string outcome_text(const ipc::CommandOutcome& outcome) {
    return outcome.has_value() ? "ok " + json::to_string(*outcome) : "err " + json::to_string(outcome.error());
  }
  std::string call(std::string_view name, std::string_view args = "{}") {
    return outcome_text(run_command(table, app, name, args));
  }

  ipc::CommandTable table;
  shell::ApplicationHandle app;
  std::shared_ptr<agents::AppState> state = lifecycle_app_state();
  std::shared_ptr<lifecycle::WakeSignals> wake_signals = std::make_shared<lifecycle::WakeSignals>();
  qz::testing::ScopedTempDir dirs;
};

TEST_F(LifecycleCommandsTest, PongCountsAndRecoveryFlagIsConsumedOnce) {
  EXPECT_EQ(call("wake_pong"), "ok 1");
  EXPECT_EQ(call("wake_pong"), "ok 2");
  EXPECT_EQ(call("consume_wake_recovery_flag"), "ok false");
  // The test raises the flag itself. Reading it through the command also clears it, so the second
  // read gives false.
  wake_signals->wake_recovery_reload->store(true);
  EXPECT_EQ(call("consume_wake_recovery_flag"), "ok true");
  EXPECT_EQ(call("consume_wake_recovery_flag"), "ok false");
}

TEST_F(LifecycleCommandsTest, AppendDiagnosticLog) {
  EXPECT_EQ(call("append_diagnostic_log", R"({"category":"ui/boot","line":"hello"})"), "ok null");
  // The slash in the category turns into an underscore, so ui/boot names one file in the logs
  // folder and not a subfolder.
  EXPECT_TRUE(std::filesystem::exists(dirs.path() / "state" / "quillarbor" / "logs" / "ui_boot.log"));
  EXPECT_THAT(call("append_diagnostic_log", R"({"category":"ui"})"), ::testing::StartsWith("err \"invalid args `line`"));
  // A folder that cannot be created is the command's rejection.
  std::filesystem::create_directories(dirs.path() / "state" / "quillarbor");
  // The append above created the logs folder. It is replaced with a regular file of the same name
  // so that creating the folder must fail.
  std::filesystem::remove_all(dirs.path() / "state" / "quillarbor" / "logs");
  std::ofstream(dirs.path() / "state" / "quillarbor" / "logs") << "not a folder";
  EXPECT_THAT(call("append_diagnostic_log", R"({"category":"ui","line":"x"})"),
              ::testing::StartsWith("err \"create_dir_all("));
}

// Progress reaches the splash until the first frontend_ready closes it; the
// recovery signal wakes its waiters once; each reveal logs.
TEST_F(LifecycleCommandsTest, SplashProgressAndFrontendReady) {
  auto splash = std::make_shared<RecordingSplash>();
  app.state().manage(std::make_shared<splash_native::SplashState>(splash));
  auto window = app.create_window("main");

  EXPECT_EQ(call("splash_progress", R"({"pct":40,"label":"Loading sessions"})"), "ok null");
  // A number sent as a string is refused, so the splash still has one report below.
  EXPECT_THAT(call("splash_progress", R"({"pct":"40","label":""})"), ::testing::StartsWith("err \"invalid args `pct`"));
  ASSERT_EQ(splash->reports.size(), 1U);
  EXPECT_EQ(splash->reports[0], (std::pair<float, std::string>{40.0F, "Loading sessions"}));

  boost::asio::io_context io;
  int wakes = 0;
  bool stopping = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        for (;;) {
          co_await state->startup_recovery->notify.notified();
          // Checked right after waking, so the final wake-up ends the coroutine without being
          // counted.
          if (stopping) co_return;
          ++wakes;
        }
      },
      boost::asio::detached);
  // Runs the coroutine up to its first wait, so it is already listening when frontend_ready sends
  // the signal.
  io.poll();

  log::testing::CaptureLogs logs;
  EXPECT_EQ(call("frontend_ready", R"({"startupSessionRecoveryComplete":true})"), "ok null");
  EXPECT_EQ(call("frontend_ready", R"({"startupSessionRecoveryComplete":true})"), "ok null");
  EXPECT_THAT(call("frontend_ready", R"({"startupSessionRecoveryComplete":"yes"})"),
              ::testing::StartsWith("err \"invalid args `startupSessionRecoveryComplete`"));
  // The waiter advances only inside poll, so the wake-ups are counted here, after the calls have
  // returned.
  io.poll();
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(state->startup_recovery->done.load());
  EXPECT_EQ(splash->closes, 1);
  EXPECT_TRUE(window->is_visible());
  int reveal_lines = 0;
  for (const auto& message : logs.messages()) {
    reveal_lines += message == "[splash] frontend_ready: revealed main window, closed splash (idempotent)" ? 1 : 0;
  }
  // Both accepted calls log the reveal although the splash was closed once; the refused third call
  // adds no line.
  EXPECT_EQ(reveal_lines, 2);

  EXPECT_EQ(call("splash_progress", R"({"pct":90,"label":"late"})"), "ok null");
  // Late progress is answered as usual but no longer reaches the closed splash.
  EXPECT_EQ(splash->reports.size(), 1U);

  // Ends the waiter while its io_context still exists.
  stopping = true;
  // stopping must be set before this signal, otherwise the coroutine would count the wake-up and
  // wait again.
  state->startup_recovery->notify.notify_waiters();
  io.poll();
}

// Without the recovery signal the flag stays down.
TEST_F(LifecycleCommandsTest, FrontendReadyWithoutRecoverySignal) {
  EXPECT_EQ(call("frontend_ready"), "ok null");
  // An explicit null counts the same as a missing argument.
  EXPECT_EQ(call("frontend_ready", R"({"startupSessionRecoveryComplete":null})"), "ok null");
  EXPECT_FALSE(state->startup_recovery->done.load());
}

}  // namespace
}  // namespace qz::commands
