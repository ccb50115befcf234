// The setup hook: its log lines, the remote switch, the registered studio
// state and the session core's door, and the focus nudge and splash safety
// net on short timings.

#include "lib/setup/setup_app.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <cstdlib>
#include <future>

#include "agents/app_state.hpp"
#include "agents/events/remote_event_bus.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "lib/app_process.hpp"
#include "lib/startup/build_app_state.hpp"
#include "orchestration/managed/registry_cancellation.hpp"
#include "platform/dirs/app_paths.hpp"
#include "practice/jobs/job_scheduler.hpp"
#include "session_flows/session_road.hpp"
#include "sessions/session_core.hpp"
#include "splash_native/splash_state.hpp"
#include "storage/database.hpp"

namespace qz::lib::testing {
namespace {

using log::Level;
using log::testing::CaptureLogs;
using namespace std::chrono_literals;

class RecordingSplash final : public splash_native::SplashHandle {
 public:
  void set_progress(float percent, std::string_view label) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(std::to_string(static_cast<int>(percent)) + " " + std::string(label));
  }
  void close() override {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    closed_event_.notify_all();
  }
  std::vector<std::string> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Whether the splash is closed within `timeout`.
  bool wait_closed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return closed_event_.wait_for(lock, timeout, [&] { return closed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable closed_event_;
  bool closed_ = false;
  std::vector<std::string> reports_;
};

// Runs `task` on `runtime` to its end (at most 30 s).
bool run_to_end(rt::Runtime& runtime, boost::asio::awaitable<void> task) {
  auto done = boost::asio::co_spawn(runtime.executor(), std::move(task), boost::asio::use_future);
  return done.wait_for(30s) == std::future_status::ready;
}

class SetupAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(sandbox_.data_dir());
    auto db = storage::open_main_database(sandbox_.database().string());
    ASSERT_TRUE(db.has_value());
    state_ = build_app_state(std::move(db).value());
    register_managed_state(app_.state(), state_, splash_, lifecycle::StartupFlags{});
    // Every file stays in the sandbox.
    auto paths = std::make_shared<platform::AppPaths>();
    paths->data = sandbox_.data_dir();
    paths->state = sandbox_.root() / "state";
    paths->config = sandbox_.root() / "config";
    app_.state().manage(paths);
  }

  AppSandbox sandbox_;
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(2);
  shell::ApplicationHandle app_;
  std::shared_ptr<agents::AppState> state_;
  std::shared_ptr<RecordingSplash> recording_splash_ = std::make_shared<RecordingSplash>();
  std::shared_ptr<splash_native::SplashState> splash_ =
      std::make_shared<splash_native::SplashState>(recording_splash_);
};

// Catches lines logged out of order, the remote switch not copied, the
// studio state not registered, or the 28 % report missing.
TEST_F(SetupAppTest, LogsRecoversCopiesTheRemoteSwitchAndReportsProgress) {
  write_text_file(sandbox_.data_dir() / "settings.json", R"({"remote": {"enabled": true}, "rirudUviOptInMigrated": true})");
  CaptureLogs logs(Level::kInfo);
  ASSERT_TRUE(setup_app(app_, runtime_->executor(), splash_, "Loading interface", SetupTimings{1h, 1h}).has_value());
  // The tasks that setup starts (the approval server, the sweeps, ...) log
  // from the runtime whenever they get there, between the hook's own lines
  // or after them; the hook's lines must come in their order.
  const std::vector<std::string> expected = {
      "Quillarbor 1.35.0 starting",
      "[startup] Process ownership recovery: RecoveryReport { terminated: 0, removed: 0, live_owner_skipped: 0, "
      "identity_mismatch_removed: 0, quarantined: 0, retained: 0, errors: [] }",
      "[setup] Quillarbor Remote is enabled for this installation"};
  std::vector<std::string> hook_lines;
  for (const auto& message : logs.messages()) {
    if (std::find(expected.begin(), expected.end(), message) != expected.end()) hook_lines.push_back(message);
  }
  EXPECT_EQ(hook_lines, expected);
  EXPECT_TRUE(state_->remote_bus->is_enabled());
  EXPECT_NE(app_.state().try_get<practice::StudioJobsState>(), nullptr);
  EXPECT_THAT(recording_splash_->reports(), ::testing::ElementsAre("28 Loading interface"));
}

// The orchestration installs its managed-session registry and cancellation
// at a setup step, after every state entry has run. Catches a hand-out that
// kept the empty default it found at registration: an arm asking for either
// by its type must get the one installed, the very one AppState holds.
TEST_F(SetupAppTest, TheOrchestrationSlotsHandOutWhatItsSetupStepInstalled) {
  ASSERT_TRUE(setup_app(app_, runtime_->executor(), splash_, "x", SetupTimings{1h, 1h}).has_value());
  auto* sessions = app_.state().try_get<agents::OrchestrationSessionSlot>();
  auto* cancellation = app_.state().try_get<agents::ManagedSessionCancellationSlot>();
  ASSERT_NE(sessions, nullptr);
  ASSERT_NE(cancellation, nullptr);
  EXPECT_EQ(sessions->get(), state_->orchestration_sessions.get());
  EXPECT_EQ(cancellation->get(), state_->managed_session_cancellation.get());
  EXPECT_NE(dynamic_cast<orchestration::managed::ManagedSessionRegistry*>(sessions->get()), nullptr);
  EXPECT_NE(dynamic_cast<orchestration::managed::RegistryCancellation*>(cancellation->get()), nullptr);
}

// The session core's door is registered once, by both of its types, on the
// application's own AppState. Catches two objects (a flow and an arm of the
// road seeing different doors) or a door on copies of the session tables.
TEST_F(SetupAppTest, TheSessionCoreDoorIsOneObjectOnAppStatesOwnTables) {
  auto* core = app_.state().try_get<sessions::SessionCore>();
  auto* road = app_.state().try_get<session_flows::SessionRoad>();
  ASSERT_NE(core, nullptr);
  ASSERT_NE(road, nullptr);
  EXPECT_EQ(core, static_cast<sessions::SessionCore*>(road));
  EXPECT_EQ(core->database(), state_->database);
  EXPECT_EQ(core->worktree_lifecycle_gate(), state_->worktree_lifecycle_gate);
  EXPECT_EQ(&core->live_sessions(), &state_->live_sessions);
  EXPECT_EQ(&core->live_agents(), &state_->live_agents);
  EXPECT_EQ(&core->process_recovery_authorities(), &state_->process_recovery_authorities);
  EXPECT_EQ(&core->hidden_repository_writers(), &state_->hidden_repository_writers);
  EXPECT_EQ(&core->lifecycle_transitions(), &state_->lifecycle_transitions);
  EXPECT_EQ(&core->session_modes(), &state_->session_modes);
  EXPECT_EQ(core->approval_broker(), state_->approval_broker.get());
}

// Catches a remote switch turned on by a missing or unreadable settings file.
TEST_F(SetupAppTest, UnreadableSettingsLeaveRemoteOffSilently) {
  write_text_file(sandbox_.data_dir() / "settings.json", "{broken");
  CaptureLogs logs(Level::kInfo);
  ASSERT_TRUE(setup_app(app_, runtime_->executor(), splash_, "x", SetupTimings{1h, 1h}).has_value());
  EXPECT_FALSE(state_->remote_bus->is_enabled());
  EXPECT_FALSE(logs.contains(Level::kInfo, "[setup] Quillarbor Remote"));
}

// Catches a safety net that stays quiet while the main window is hidden, or
// fires although the interface revealed it.
TEST_F(SetupAppTest, SafetyNetRevealsAHiddenMainWindowOnly) {
  auto main_window = app_.create_window("main");
  {
    CaptureLogs logs(Level::kWarn);
    ASSERT_TRUE(setup_app(app_, runtime_->executor(), splash_, "x", SetupTimings{10ms, 50ms}).has_value());
    // The safety net closes the splash, then shows the window; stopping the
    // runtime lets it finish that step.
    EXPECT_TRUE(recording_splash_->wait_closed(30s));
    runtime_->shutdown();
    EXPECT_TRUE(main_window->is_visible());
    EXPECT_THAT(logs.messages(), ::testing::ElementsAre("[splash] Safety net firing \xE2\x80\x94 frontend never "
                                                        "signaled ready; forcing main window visible"));
    EXPECT_TRUE(splash_->closed.load());
    // The focus nudge came while the window was hidden, so it did nothing.
    EXPECT_TRUE(main_window->is_focused());
  }
  {
    CaptureLogs logs(Level::kWarn);
    auto runtime = rt::Runtime::start(1);
    EXPECT_TRUE(run_to_end(*runtime, splash_safety_net(app_, 10ms)));
    EXPECT_TRUE(logs.messages().empty());
  }
}

// Catches a focus request that shows or focuses a hidden window.
TEST_F(SetupAppTest, FocusNudgeOnlyFocusesAVisibleMainWindow) {
  auto main_window = app_.create_window("main");
  EXPECT_TRUE(run_to_end(*runtime_, nudge_main_window_focus(app_, 10ms)));
  EXPECT_FALSE(main_window->is_focused());
  EXPECT_FALSE(main_window->is_visible());
  main_window->set_visible(true);
  EXPECT_TRUE(run_to_end(*runtime_, nudge_main_window_focus(app_, 10ms)));
  EXPECT_TRUE(main_window->is_focused());
}

}  // namespace
}  // namespace qz::lib::testing
