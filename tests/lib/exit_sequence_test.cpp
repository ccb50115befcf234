// The exit request: marker first, then the graceful clean-up on the runtime
// in its fixed order, waited for with a bounded wait.

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <future>
#include <mutex>

#include "support/fake_agent_session.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "language_services/language_service_manager.hpp"
#include "lib/app_process.hpp"
#include "lib/exit/run_events.hpp"
#include "lib/startup/build_app_state.hpp"
#include "platform/dirs/app_paths.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/store/context_store.hpp"
#include "project_context/tools/context_bridge_slot.hpp"
#include "splash_native/splash_state.hpp"
#include "storage/database.hpp"
#include "support/stuck_terminal.hpp"
#include "terminal/terminal_pool.hpp"

namespace qz::lib::testing {
namespace {

using log::Level;
using log::testing::CaptureLogs;
using namespace std::chrono_literals;

// What the fakes saw, in order, from any thread.
struct ExitRecorder {
  std::mutex mutex;
  std::vector<std::string> events;
  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return events;
  }
};

boost::asio::awaitable<void> wait_forever() {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 1h);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

class FakeAgent final : public qz::testing::FakeAgentSession {
 public:
  enum class Mode { kQuick, kHang, kPanic };
  FakeAgent(ExitRecorder& recorder, std::string id, Mode mode = Mode::kQuick)
      : recorder_(recorder), id_(std::move(id)), mode_(mode) {}
  boost::asio::awaitable<void> shutdown() override {
    if (mode_ == Mode::kPanic) QZ_PANIC("agent {} blew up while stopping", id_);
    if (mode_ == Mode::kHang) co_await wait_forever();
    recorder_.add("agent " + id_);
  }

 private:
  ExitRecorder& recorder_;
  std::string id_;
  Mode mode_;
};

class ExitSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(sandbox_.data_dir());
    auto db = storage::open_main_database(sandbox_.database().string());
    ASSERT_TRUE(db.has_value()) << db.error().display();
    state_ = build_app_state(std::move(db).value());
    register_managed_state(app_.state(), state_, std::make_shared<splash_native::SplashState>(nullptr),
                           lifecycle::StartupFlags{marker_path(), false});
  }

  [[nodiscard]] std::filesystem::path marker_path() const { return sandbox_.data_dir() / "quillarbor.db.clean"; }

  // Runs the exit request; returns how long the main thread was held.
  std::chrono::steady_clock::duration request_exit(std::chrono::milliseconds wait) {
    auto started = std::chrono::steady_clock::now();
    handle_run_event(app_, runtime_->executor(), RunEvent::kExitRequested, ExitTimings{wait});
    return std::chrono::steady_clock::now() - started;
  }

  // The live-agent table while nothing else holds it.
  agents::LiveAgents::Guard live_agents() {
    auto table = state_->live_agents.try_lock();
    if (!table) throw std::logic_error("the live-agent table is held");
    return std::move(*table);
  }

  AppSandbox sandbox_;
  std::unique_ptr<rt::Runtime> runtime_ = rt::Runtime::start(4);
  shell::ApplicationHandle app_;
  std::shared_ptr<agents::AppState> state_;
  ExitRecorder recorder_;
};

// Catches a clean-up that skips a component, runs steps out of order, waits
// on a stubborn background task instead of aborting it at 250 ms, or leaves
// tables filled.
TEST_F(ExitSequenceTest, StopsEveryComponentInOrderAndAbortsStubbornTasksAtTheDeadline) {
  live_agents()->emplace("s-live", std::make_unique<FakeAgent>(recorder_, "s-live"));
  state_->process_recovery_authorities.register_authority("s-held", std::make_unique<FakeAgent>(recorder_, "s-held"));
  auto stop_signal = std::make_shared<sync::Watch<bool>>(false);
  auto stop_seen = stop_signal->subscribe();
  (*state_->stop_signals.try_lock())->emplace("s-live", stop_signal);
  auto bridge_capabilities = std::make_shared<project_context::ToolCapabilities>();
  const std::string bridge_capability = bridge_capabilities->issue({.session_id = "s-live"});
  **state_->context_bridge->try_lock() = project_context::ContextBridgeHandle{.capabilities = bridge_capabilities};

  // One background task obeys its stop signal, one ignores it.
  auto& manager = *state_->project_context;
  auto stubborn_aborted = std::make_shared<std::promise<void>>();
  auto stubborn = [](std::shared_ptr<std::promise<void>> aborted) -> boost::asio::awaitable<void> {
    try {
      co_await wait_forever();
    } catch (const boost::system::system_error&) {
      aborted->set_value();
      throw;
    }
  };
  auto obedient = [](sync::Watch<bool>::Receiver stop) -> boost::asio::awaitable<void> {
    while (!stop.get()) {
      if (!co_await stop.changed()) co_return;
    }
  };
  auto obedient_stop = std::make_shared<sync::Watch<bool>>(false);
  manager.background.lock()->push_back(
      {"obedient", obedient_stop, rt::spawn(runtime_->executor(), obedient(obedient_stop->subscribe()))});
  manager.background.lock()->push_back({"stubborn", std::make_shared<sync::Watch<bool>>(false),
                                      rt::spawn(runtime_->executor(), stubborn(stubborn_aborted))});

  // An active scope whose store has a write-ahead log to fold in.
  auto store_path = (sandbox_.root() / "context.db").string();
  auto store = project_context::ContextStore::open(store_path);
  ASSERT_TRUE(store.has_value());
  {
    auto connection = (*store)->lock();
    ASSERT_TRUE(connection->execute_batch("CREATE TABLE t(x); INSERT INTO t VALUES (1);").has_value());
  }
  ASSERT_GT(std::filesystem::file_size(store_path + "-wal"), 0U);
  project_context::ContextScope scope;
  scope.project_key = "p";
  scope.workspace_key = "w";
  const sync::CancellationToken scope_token = manager.acquire_registry_entry(scope).first;
  ASSERT_TRUE(manager.attach_store_handle("p", "w", *store));
  sync::CancellationToken link_token;
  **manager.link.try_lock() = link_token;

  auto* languages = app_.state().try_get<language_services::LanguageServiceManager>();

  auto* terminals = app_.state().try_get<terminal::TerminalPool>();
  for (const char* id : {"b", "c"}) qz::testing::add_stuck_terminal(*terminals, runtime_->executor(), "", id);
  qz::testing::add_stuck_terminal(*terminals, runtime_->executor(), "s-busy", "a");
  const std::string stuck = qz::testing::kStuckTerminalError;

  CaptureLogs logs(Level::kInfo);
  // A wait only a hang reaches: waiting on the stubborn task would sit it out.
  auto held_for = request_exit(30s);

  EXPECT_LT(held_for, 10s);
  EXPECT_EQ(read_text_file(marker_path()), "1");
  // The terminals' own warnings run concurrently; the exit's lines keep their order.
  std::vector<std::string> exit_lines;
  for (const auto& message : logs.messages()) {
    if (message.starts_with("[exit]")) exit_lines.push_back(message);
  }
  EXPECT_THAT(exit_lines,
              ::testing::ElementsAre(
                  "[exit] Shutting down CLI process for session s-live",
                  "[exit] Shutting down recovery-held CLI process for session s-held",
                  "[exit] one or more integrated terminals could not be closed: Terminal error: 3 terminal shutdown(s) "
                  "remain unresolved: a: " + stuck + "; b: " + stuck + "; c: " + stuck,
                  "[exit] Graceful cleanup completed"));
  EXPECT_THAT(recorder_.take(),
              ::testing::ElementsAre("agent s-live", "agent s-held"));

  EXPECT_TRUE(live_agents()->empty());
  EXPECT_TRUE(state_->process_recovery_authorities.lock()->empty());
  EXPECT_TRUE((*state_->stop_signals.try_lock())->empty());
  EXPECT_TRUE(stop_seen.get());
  EXPECT_FALSE((*state_->context_bridge->try_lock())->has_value());
  EXPECT_FALSE(bridge_capabilities->lookup(bridge_capability).has_value());
  EXPECT_TRUE(manager.governor.is_shutdown());
  EXPECT_TRUE(manager.governor.last_activity("app_shutdown").has_value());
  EXPECT_TRUE(manager.cancel.is_cancelled());
  EXPECT_TRUE(manager.background.lock()->empty());
  EXPECT_TRUE(manager.list_registry_entries().empty());
  EXPECT_TRUE(scope_token.is_cancelled());
  EXPECT_TRUE(link_token.is_cancelled());
  EXPECT_FALSE((*manager.link.try_lock())->has_value());
  // Folded in: the log is emptied (or gone).
  EXPECT_TRUE(!std::filesystem::exists(store_path + "-wal") || std::filesystem::file_size(store_path + "-wal") == 0);
  // The language servers' own stop (requests cancelled, then every server at once) has its tests with them.
  EXPECT_FALSE(languages->accepting());
  EXPECT_EQ(languages->server_count(), 0u);
  EXPECT_EQ((*terminals->session_terminals.try_lock())->at("s-busy"), std::vector<std::string>{"a"});

  // The abort lands on the stubborn task's strand right after the deadline.
  EXPECT_EQ(stubborn_aborted->get_future().wait_for(30s), std::future_status::ready);
}

// Catches an exit that waits on a hung clean-up beyond its bound, or that
// runs the later steps anyway.
TEST_F(ExitSequenceTest, HungCleanupIsAbandonedAfterTheWait) {
  live_agents()->emplace("s1", std::make_unique<FakeAgent>(recorder_, "s1", FakeAgent::Mode::kHang));
  CaptureLogs logs(Level::kInfo);
  auto held_for = request_exit(300ms);
  EXPECT_GE(held_for, 300ms);
  EXPECT_LT(held_for, 2s);
  EXPECT_TRUE(logs.contains(Level::kWarn, "[exit] Graceful cleanup timed out after 5s"));
  EXPECT_FALSE(logs.contains(Level::kInfo, "[exit] Graceful cleanup completed"));
  EXPECT_EQ(read_text_file(marker_path()), "1");
  EXPECT_TRUE(app_.state().try_get<language_services::LanguageServiceManager>()->accepting());
}

// Catches an exit that sits out the whole wait after the clean-up died.
TEST_F(ExitSequenceTest, PanickingCleanupEndsTheWaitAtOnce) {
  live_agents()->emplace("s1", std::make_unique<FakeAgent>(recorder_, "s1", FakeAgent::Mode::kPanic));
  CaptureLogs logs(Level::kInfo);
  auto held_for = request_exit(30s);
  EXPECT_LT(held_for, 10s);
  EXPECT_TRUE(logs.contains(Level::kWarn, "[exit] Graceful cleanup timed out after 5s"));
}

// Catches a marker failure that stops the exit, and a marker written for a
// start that never registered its flags.
TEST(ExitSequence, MarkerIsSkippedWithoutFlagsAndAFailedWriteOnlyWarns) {
  AppSandbox sandbox;
  auto runtime = rt::Runtime::start(2);
  {
    shell::ApplicationHandle bare;
    CaptureLogs logs(Level::kInfo);
    handle_run_event(bare, runtime->executor(), RunEvent::kExitRequested);
    EXPECT_THAT(logs.messages(), ::testing::ElementsAre("[exit] Graceful cleanup completed"));
  }
  {
    write_text_file(sandbox.root() / "plain-file", "x");
    shell::ApplicationHandle app;
    app.state().manage(std::make_shared<lifecycle::StartupFlags>(
        lifecycle::StartupFlags{sandbox.root() / "plain-file" / "quillarbor.db.clean", false}));
    CaptureLogs logs(Level::kInfo);
    handle_run_event(app, runtime->executor(), RunEvent::kExitRequested);
    EXPECT_THAT(logs.messages(), ::testing::ElementsAre("[exit] clean-shutdown marker: Not a directory (os error 20)",
                                                        "[exit] Graceful cleanup completed"));
  }
}

// Catches a final exit that hides a failure to find the ownership records.
TEST(ExitSequence, FinalExitReportsTheProcessCleanup) {
  auto runtime = rt::Runtime::start(1);
  AppSandbox sandbox;
  {
    shell::ApplicationHandle app;
    auto paths = std::make_shared<platform::AppPaths>();
    paths->data = sandbox.data_dir();
    app.state().manage(paths);
    CaptureLogs logs(Level::kInfo);
    handle_run_event(app, runtime->executor(), RunEvent::kExit);
    EXPECT_TRUE(logs.contains(Level::kInfo, "[exit] Final process cleanup: CleanupReport { terminated: 0, removed: 0, "
                                            "skipped_other_owner: 0, retained: 0, errors: [] }"));
  }
  {
    shell::ApplicationHandle app;  // no paths registered: no data directory
    CaptureLogs logs(Level::kInfo);
    handle_run_event(app, runtime->executor(), RunEvent::kExit);
    EXPECT_THAT(logs.messages(), ::testing::ElementsAre("[exit] Final process cleanup failed: Quillarbor application "
                                                        "data directory is unavailable"));
  }
}

}  // namespace
}  // namespace qz::lib::testing
