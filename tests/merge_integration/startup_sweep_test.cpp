#include "merge_integration/startup_sweep.hpp"

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <thread>

#include "agents/startup_recovery.hpp"
#include "core/log/capture_logs.hpp"
#include "core/time/clock.hpp"

namespace qz::merge_integration {
namespace {

using namespace std::chrono_literals;
using log::Level;

// Records what the sweep asked of its neighbours. Shared with the services,
// so that a blocking job still running when a test ends has it to write to.
struct Neighbours {
  Result<bool, std::string> integration_on = true;
  Result<std::vector<std::string>> retired = std::vector<std::string>{};
  LedgerSweepCounts counts;
  std::atomic<int> retirements{0};
  std::atomic<int> reconciliations{0};
  std::atomic<int> locks{0};
  std::atomic<int> collections{0};
  std::atomic<int> home_sweeps{0};
  std::atomic<std::int64_t> purge_cutoff{0};
};

StartupSweepServices services_of(const std::shared_ptr<Neighbours>& n) {
  StartupSweepServices s;
  s.read_supervised_git_integration_switch = [n] { return n->integration_on; };
  s.retire_merge_integration_receipts = [n](const std::string& reason) {
    EXPECT_EQ(reason, "supervised Git integration is disabled");
    ++n->retirements;
    return n->retired;
  };
  s.run_under_worktree_lifecycle_lock = [n]() -> boost::asio::awaitable<Result<WorktreeLifecycleLock, std::string>> {
    ++n->locks;
    co_return WorktreeLifecycleLock(std::make_shared<int>(1));
  };
  s.sweep_merge_integration_ledger = [n]() -> boost::asio::awaitable<LedgerSweepCounts> {
    ++n->reconciliations;
    co_return n->counts;
  };
  s.collect_worktree_garbage = [n](WorktreeLifecycleLock lock) {
    EXPECT_NE(lock, nullptr);
    ++n->collections;
  };
  s.sweep_stranded_managed_homes = [n] { ++n->home_sweeps; };
  s.purge_monitor_telemetry = [n](std::int64_t cutoff) { n->purge_cutoff = cutoff; };
  return s;
}

// Runs every submitted function later, never inline (an io_context executor
// runs dispatched work inline on its own thread), so that a signal posted
// during one step of the sweep lands between that step and the next, as a
// signal from another thread can.
class PostingExecutor {
 public:
  explicit PostingExecutor(boost::asio::io_context& io) : io_(&io) {}
  [[nodiscard]] boost::asio::execution_context& query(boost::asio::execution::context_t /*unused*/) const noexcept {
    return *io_;
  }
  static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t /*unused*/) noexcept {
    return boost::asio::execution::blocking.never;
  }
  [[nodiscard]] PostingExecutor require(boost::asio::execution::blocking_t::never_t /*unused*/) const { return *this; }
  template <class F>
  void execute(F&& f) const {
    boost::asio::post(*io_, std::forward<F>(f));
  }
  friend bool operator==(const PostingExecutor& a, const PostingExecutor& b) noexcept { return a.io_ == b.io_; }
  friend bool operator!=(const PostingExecutor& a, const PostingExecutor& b) noexcept { return a.io_ != b.io_; }

 private:
  boost::asio::io_context* io_;
};

class StartupSweepTest : public ::testing::Test {
 protected:
  StartupSweepTest() { app.state().manage(recovery); }

  // Runs the sweep until `done` holds (or 30 s pass).
  template <class Done>
  void run_until(StartupSweepTimings timings, Done done) {
    boost::asio::co_spawn(io, startup_merge_integration_sweep(app, services_of(neighbours), timings),
                          boost::asio::detached);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < give_up) io.run_for(10ms);
  }

  boost::asio::io_context io;
  std::shared_ptr<agents::StartupRecovery> recovery = std::make_shared<agents::StartupRecovery>();
  shell::ApplicationHandle app;
  std::shared_ptr<Neighbours> neighbours = std::make_shared<Neighbours>();
};

// Off: one warning per retired run, no reconciliation and no lock for the ledger.
TEST_F(StartupSweepTest, IntegrationOffRetiresReceipts) {
  neighbours->integration_on = false;
  neighbours->retired = std::vector<std::string>{"run-1", "run-2"};
  recovery->done.store(true);
  log::testing::CaptureLogs logs;
  run_until({}, [&] { return neighbours->purge_cutoff.load() != 0; });
  EXPECT_TRUE(logs.contains(Level::kWarn, "[merge-integration] retired receipt run=run-1: supervised Git integration "
                                          "is disabled (archived in merge_integration_runs_quarantine)"));
  EXPECT_TRUE(logs.contains(Level::kWarn, "retired receipt run=run-2"));
  EXPECT_FALSE(logs.contains(Level::kDebug, "startup ledger reconciliation"));
  EXPECT_EQ(neighbours->locks.load(), 1);  // the maintenance pass only
  EXPECT_EQ(neighbours->collections.load(), 1);
  EXPECT_EQ(neighbours->home_sweeps.load(), 1);
  EXPECT_NEAR(static_cast<double>(neighbours->purge_cutoff.load()),
              static_cast<double>(qz::time::unix_seconds() - 604'800), 5.0);
  // Signalled before the wait: no warning.
  EXPECT_FALSE(logs.contains(Level::kWarn, "[setup] startup session recovery did not signal within 60s"));
}

// Unreadable: neither retired nor reconciled, one error line; the maintenance
// pass still runs.
TEST_F(StartupSweepTest, UnreadableSwitchLeavesTheLedgerAlone) {
  neighbours->integration_on = fail(std::string("Is a directory (os error 21)"));
  recovery->done.store(true);
  log::testing::CaptureLogs logs;
  run_until({}, [&] { return neighbours->purge_cutoff.load() != 0; });
  EXPECT_EQ(neighbours->retirements.load(), 0);
  EXPECT_EQ(neighbours->reconciliations.load(), 0);
  EXPECT_EQ(neighbours->locks.load(), 1);  // the maintenance pass only
  EXPECT_EQ(neighbours->collections.load(), 1);
  EXPECT_TRUE(logs.contains(Level::kError,
                            "[merge-integration] startup sweep left the ledger untouched: couldn't read the supervised "
                            "Git integration switch: Is a directory (os error 21)"));
}

TEST_F(StartupSweepTest, LedgerReconciliationLines) {
  struct Case {
    LedgerSweepCounts counts;
    Level level;
    const char* line;
  };
  const Case cases[] = {
      {{0, 0, 0}, Level::kDebug, "[merge-integration] startup ledger reconciliation: no active rows"},
      {{2, 1, 3},
       Level::kInfo,
       "[merge-integration] startup ledger reconciliation: 2 receipt(s) completed with a recorded disposition, 1 "
       "undecodable row(s) quarantined, 3 left active"},
  };
  for (const auto& c : cases) {
    neighbours->counts = c.counts;
    neighbours->locks = 0;
    recovery->done.store(true);
    log::testing::CaptureLogs logs;
    boost::asio::io_context local;
    boost::asio::co_spawn(local, startup_merge_integration_sweep(app, services_of(neighbours), {}),
                          boost::asio::detached);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (neighbours->locks.load() < 2 && std::chrono::steady_clock::now() < give_up) local.run_for(10ms);
    EXPECT_TRUE(logs.contains(c.level, c.line));
  }
}

// The interface never reports recovery: one warning when the wait runs out,
// then the collection; a report during the wait ends it at once.
TEST_F(StartupSweepTest, RecoveryWait) {
  log::testing::CaptureLogs logs;
  run_until({.recovery_wait = 150ms}, [&] { return neighbours->collections.load() == 1; });
  EXPECT_EQ(neighbours->collections.load(), 1);
  EXPECT_TRUE(logs.contains(Level::kWarn,
                            "[setup] startup session recovery did not signal within 60s; running worktree GC"));
}

TEST_F(StartupSweepTest, RecoverySignalDuringTheWait) {
  log::testing::CaptureLogs logs;
  boost::asio::co_spawn(io, startup_merge_integration_sweep(app, services_of(neighbours), {}), boost::asio::detached);
  io.run_for(50ms);
  EXPECT_EQ(neighbours->collections.load(), 0);
  recovery->done.store(true);
  recovery->notify.notify_waiters();
  const auto started = std::chrono::steady_clock::now();
  while (neighbours->collections.load() == 0 && std::chrono::steady_clock::now() - started < 30s) io.run_for(10ms);
  EXPECT_EQ(neighbours->collections.load(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms);
  EXPECT_FALSE(logs.contains(Level::kWarn, "did not signal within 60s"));
}

// Catches a recovery wait that reads the flag before it subscribes to the
// notifier: a signal given in between was only seen at a later recheck. The
// signal is posted while the ledger is reconciled and runs after the flag
// was read; only ready work runs, so no timer can end the wait.
TEST_F(StartupSweepTest, SignalBetweenReadingTheFlagAndWaitingIsNotMissed) {
  auto services = services_of(neighbours);
  services.sweep_merge_integration_ledger = [this]() -> boost::asio::awaitable<LedgerSweepCounts> {
    boost::asio::post(io, [this] {
      recovery->done.store(true);
      recovery->notify.notify_waiters();
    });
    co_return LedgerSweepCounts{};
  };
  log::testing::CaptureLogs logs;
  boost::asio::co_spawn(PostingExecutor(io), startup_merge_integration_sweep(app, std::move(services), {}),
                        boost::asio::detached);
  while (io.poll() > 0) {
  }
  EXPECT_EQ(neighbours->locks.load(), 2) << "the maintenance pass starts without waiting";
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (neighbours->purge_cutoff.load() == 0 && std::chrono::steady_clock::now() < give_up) io.run_for(10ms);
  EXPECT_FALSE(logs.contains(Level::kWarn, "did not signal within 60s"));
}

// Catches a blocking job that reaches back into the sweep's frame for the
// operation it runs: the runtime awaiting the collection goes (and destroys
// the frame) while the collection still runs, which then goes on with what
// it holds.
TEST_F(StartupSweepTest, ACollectionOutlivesTheRuntimeThatAwaitsIt) {
  struct Gate {
    std::atomic<bool> entered{false};
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    std::atomic<bool> finished{false};
  };
  auto gate = std::make_shared<Gate>();
  recovery->done.store(true);
  auto services = services_of(neighbours);
  services.collect_worktree_garbage = [gate](WorktreeLifecycleLock /*lock*/) {
    gate->entered = true;
    gate->opened.wait();
    gate->finished = true;
  };
  {
    boost::asio::io_context local;
    boost::asio::co_spawn(local, startup_merge_integration_sweep(app, std::move(services), {}), boost::asio::detached);
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!gate->entered && std::chrono::steady_clock::now() < give_up) local.run_for(10ms);
    EXPECT_TRUE(gate->entered);
  }
  gate->open.set_value();
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!gate->finished && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(gate->finished);
}

}  // namespace
}  // namespace qz::merge_integration
