#include "agents/process/child_exit_watch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>

#include <chrono>
#include <future>

#include "core/runtime/runtime.hpp"
#include "support/block_on.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents {
namespace {

// The clock fallback of every watch here: a watch that waited on a clock
// would see nothing within the test.
constexpr std::chrono::milliseconds kNoClock = std::chrono::hours(1);
// Far beyond any wake-up, far below kNoClock.
constexpr auto kGenerous = std::chrono::seconds(30);

class ChildExitWatchTest : public ::testing::Test {
 protected:
  ~ChildExitWatchTest() override { runtime->shutdown(); }

  // A contained, recorded `sh -c script` whose standard input is `stdin_pipe`.
  OwnedChild start(const std::string& script) {
    process::ContainedSpawnOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.stdin_mode = process::StdioMode::kPipe;
    options.stdout_mode = process::StdioMode::kNull;
    options.stderr_mode = process::StdioMode::kNull;
    auto owned = start_owned_child(options, OwnedProcessKind::kGrokSession, "session-1", dir.path().string());
    if (!owned) ADD_FAILURE() << owned.error();
    return std::move(*owned);
  }

  // The watch, started now on the runtime.
  std::future<ChildWatchResult> watch(const MonitoredChildSlot& monitored) {
    auto promise = std::make_shared<std::promise<ChildWatchResult>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(runtime->executor(), watch_shared_child(monitored.slot, monitored.released, kNoClock),
                          [promise](std::exception_ptr error, ChildWatchResult result) {
                            if (error) {
                              promise->set_exception(error);
                            } else {
                              promise->set_value(std::move(result));
                            }
                          });
    return future;
  }

  static bool slot_empty(const ChildSlot& slot) { return !slot->try_lock().value()->has_value(); }

  qz::testing::ScopedTempDir dir;
  qz::testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", dir.path().string()};
  std::unique_ptr<rt::Runtime> runtime = rt::Runtime::start(2);
};

// An end wakes the watch through the pidfd, at once, though its clock
// fallback is an hour away; the exit code is kept only for a real exit.
TEST_F(ChildExitWatchTest, AnEndIsSeenWithoutAClock) {
  struct Case {
    const char* script;
    std::optional<std::int32_t> exit_code;
  } cases[] = {{"read line; exit 3", 3}, {"read line; kill -9 $$", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto owned = start(c.script);
    auto shared = share_child_slot(std::move(owned.child));
    auto watched = watch(shared.monitor);
    // The watch is asleep well before the child is told to end.
    EXPECT_EQ(watched.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    const auto told = std::chrono::steady_clock::now();
    ASSERT_EQ(::write(owned.stdin_pipe.get(), "go\n", 3), 3);
    ASSERT_EQ(watched.wait_for(kGenerous), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - told, std::chrono::seconds(30));
    auto result = watched.get();
    EXPECT_EQ(result.end, ChildWatchEnd::kExited);
    EXPECT_EQ(result.exit_code, c.exit_code);
    EXPECT_TRUE(slot_empty(shared.holders));
    (void)qz::testing::block_on(runtime->executor(), settle_reaped_child(owned.registration, "test"));
  }
}

// The last holder on the session side going wakes the watch, which takes
// the running child as an orphan; an earlier copy's going changes nothing.
TEST_F(ChildExitWatchTest, TheLastHolderGoingOrphansTheRunningChild) {
  auto owned = start("read line");
  auto shared = share_child_slot(std::move(owned.child));
  ChildSlot handed_on = shared.holders;
  auto watched = watch(shared.monitor);
  shared.holders.reset();
  EXPECT_EQ(watched.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_FALSE(shared.monitor.released.is_cancelled());
  handed_on.reset();
  ASSERT_EQ(watched.wait_for(kGenerous), std::future_status::ready);
  auto result = watched.get();
  EXPECT_EQ(result.end, ChildWatchEnd::kOrphaned);
  ASSERT_TRUE(result.taken.has_value());
  EXPECT_TRUE(result.taken->id().has_value());
  EXPECT_TRUE(slot_empty(shared.monitor.slot));
  EXPECT_TRUE(qz::testing::block_on(runtime->executor(), reap_owned_child(*result.taken, "test", &owned.registration)));
}

// A shutdown through the detached clean-up is the clean-up's own: the watch,
// woken by the end it causes, finds the slot empty instead of reporting an
// exit of the agent.
TEST_F(ChildExitWatchTest, TheDetachedCleanupTakesTheChildBeforeEndingIt) {
  auto owned = start("read line");
  auto shared = share_child_slot(std::move(owned.child));
  auto watched = watch(shared.monitor);
  EXPECT_EQ(watched.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  auto cleanup = spawn_detached_cleanup(runtime->executor(), shared.holders,
                                        std::make_shared<const PersistedProcessRecord>(owned.registration),
                                        std::make_shared<const ProcessJob>(owned.job), "test");
  EXPECT_TRUE(qz::testing::block_on(runtime->executor(), await_detached_cleanup(std::move(cleanup))));
  ASSERT_EQ(watched.wait_for(kGenerous), std::future_status::ready);
  EXPECT_EQ(watched.get().end, ChildWatchEnd::kTakenElsewhere);
}

}  // namespace
}  // namespace qz::agents
