#include "agents/process/owned_child.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "agents/process/owned_signalling.hpp"
#include "agents/process/ownership_claim.hpp"
#include "agents/process/ownership_test_support.hpp"
#include "agents/process/ownership_context.hpp"
#include "agents/process/process_classification.hpp"
#include "agents/process/process_ownership.hpp"
#include "platform/process/child_reaper.hpp"
#include "platform/process/session_tree.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents {
namespace {

using qz::testing::IsOk;

// The tree of the fixture: a grandchild that ignores SIGTERM, one in a
// session of its own, one that ends at once.
constexpr const char* kFixtureTree =
    "echo ran > ran; (trap '' TERM; while :; do sleep 1; done) & "
    "setsid sh -c 'while :; do sleep 1; done' & (exit 0) & sleep 0.2; echo ready; wait";

template <class T>
T run_on_io(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error, T value) {
    if (error) std::rethrow_exception(error);
    out = std::move(value);
  });
  io.run();
  return std::move(*out);
}

std::string read_line(int fd) {
  std::string seen;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') seen.push_back(c);
  return seen;
}

class OwnedChildTest : public ::testing::Test {
 protected:
  qz::testing::ScopedTempDir dir;
  qz::testing::ScopedEnv data_dir{"QUILLARBOR_APP_DATA_DIR", dir.path().string()};

  // Starts the fixture tree (or `script`, which also writes "ran" and prints
  // "ready"), checking that it ran nothing before its record existed.
  OwnedChild start_fixture_tree(const std::string& script = kFixtureTree) {
    auto held = process::spawn_held({.argv = {"/bin/sh", "-c", script}, .cwd = dir.path()});
    EXPECT_THAT(held, IsOk());
    auto registration = register_spawned_child(*held, OwnedProcessKind::kClaudeSession, "session-1", dir.path().string());
    EXPECT_THAT(registration, IsOk());
    auto context = resolve_process_ownership_paths();
    EXPECT_TRUE(std::filesystem::exists(*ownership_record_path(*context, registration->record_id)));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
    const pid_t leader = held->pid();
    auto out = held->take_stdout();
    auto child = std::move(*held).release();
    EXPECT_THAT(child, IsOk());
    EXPECT_EQ(read_line(out.get()), "ready");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "ran"));
    return OwnedChild{std::move(*child), std::move(*registration), ProcessJob{leader}, {}, std::move(out), {}};
  }
};

TEST_F(OwnedChildTest, GroupShutdownProvesTheTreeGoneAndRetiresTheRecord) {
  auto owned = start_fixture_tree();
  auto members = process::session_members(owned.job.leader);
  ASSERT_THAT(members, IsOk());
  EXPECT_GE(members->size(), 4u);
  // A killed member can take a while to leave the process table on a machine
  // under memory pressure; the proof, not its timing, is what is tested here.
  OwnedShutdownTimings timings;
  timings.recheck_window = std::chrono::seconds(20);
  const bool proven = run_on_io(shutdown_owned_group(&owned.child, "test", &owned.registration, timings));
  EXPECT_TRUE(proven);
  EXPECT_FALSE(owned.child.id().has_value());
  EXPECT_EQ(process::query_session_presence(static_cast<std::uint32_t>(owned.job.leader)),
            process::ProcessPresence::kAbsent);
  auto context = resolve_process_ownership_paths();
  EXPECT_FALSE(std::filesystem::exists(*ownership_record_path(*context, owned.registration.record_id)));
}

// The forced step keeps to its window whatever the tree did meanwhile: a
// group that ended on the polite signal is not settled before the grace is
// over, so its shutdown still gives the rest of the tree the whole grace.
TEST_F(OwnedChildTest, TheForcedStepBeforeTheGraceDeadlineWaitsAlsoForAGroupThatEnded) {
  auto owned = start_fixture_tree("echo ran > ran; echo ready; exec sleep 1000");
  auto permit = terminate_owned_process(owned.registration, std::chrono::minutes(10));
  ASSERT_THAT(permit, IsOk());
  EXPECT_TRUE(std::holds_alternative<group_signal_outcome::Sent>(permit->first_outcome));
  auto exited = run_on_io(owned.child.wait());
  ASSERT_THAT(exited, IsOk());
  ASSERT_EQ(process::query_session_presence(static_cast<std::uint32_t>(owned.job.leader)),
            process::ProcessPresence::kAbsent);
  auto forced = force_owned_process(*permit);
  ASSERT_THAT(forced, IsOk());
  EXPECT_EQ(debug_form(*forced), "GracePeriodActive");
}

// A killed member that is still freeing its memory when the tree is first
// looked at keeps the record until a later look finds it gone; those looks
// must be able to take the record's claim, which the shutdown held until then.
TEST_F(OwnedChildTest, AMemberStillEndingAtTheFirstProofIsLookedAtAgainUntilTheRecordRetires) {
  auto owned = start_fixture_tree(std::string("echo ran > ran; (trap '' TERM; exec '") + QZ_SLOW_EXIT_FAKE +
                                  "' 384) & wait");
  OwnedShutdownTimings timings;
  timings.recheck_window = std::chrono::seconds(10);
  EXPECT_TRUE(run_on_io(shutdown_owned_group(&owned.child, "test", &owned.registration, timings)));
  EXPECT_EQ(process::query_session_presence(static_cast<std::uint32_t>(owned.job.leader)),
            process::ProcessPresence::kAbsent);
  auto context = resolve_process_ownership_paths();
  EXPECT_FALSE(std::filesystem::exists(*ownership_record_path(*context, owned.registration.record_id)));
}

TEST_F(OwnedChildTest, ClaimHeldByAnotherProcessRetainsTheRecordAndStillReapsTheChild) {
  auto owned = start_fixture_tree();
  auto context = resolve_process_ownership_paths();
  pid_t holder = 0;
  process::WaitedChild waited;
  {
    // The claim's lock belongs to its open file description, which a forked
    // child shares: once this process closes its copy, only the child holds it.
    auto claim = acquire_process_ownership_claim(*context, owned.registration.record_id);
    ASSERT_TRUE(claim.has_value() && !claim->is_busy());
    auto hold = process::hold_reaper();
    holder = ::fork();
    if (holder == 0) {
      while (true) ::pause();
    }
    waited = hold.adopt(holder);
  }
  const bool proven = run_on_io(shutdown_owned_group(&owned.child, "test", &owned.registration));
  EXPECT_FALSE(proven);
  EXPECT_FALSE(owned.child.id().has_value());
  EXPECT_TRUE(std::filesystem::exists(*ownership_record_path(*context, owned.registration.record_id)));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);

  // What the refused shutdown left (the leader's session) is ended by the exit clean-up.
  auto report = final_process_cleanup();
  ASSERT_THAT(report, IsOk());
  EXPECT_EQ(debug_form(*report),
            "CleanupReport { terminated: 1, removed: 1, skipped_other_owner: 0, retained: 0, errors: [] }");
  EXPECT_EQ(process::query_session_presence(static_cast<std::uint32_t>(owned.job.leader)),
            process::ProcessPresence::kAbsent);
}

// The detached clean-up ends the job first, then reaps the shared child and
// retires its record, though its starter is long gone.
TEST_F(OwnedChildTest, DetachedCleanupEndsTheTreeAfterItsStarterIsGone) {
  auto owned = start_fixture_tree();
  auto slot = std::make_shared<sync::AsyncGuarded<std::optional<process::ChildProcess>>>(std::move(owned.child));
  auto registration = std::make_shared<const PersistedProcessRecord>(owned.registration);
  auto job = std::make_shared<const ProcessJob>(owned.job);
  boost::asio::io_context io;
  std::optional<bool> proven;
  {
    auto cleanup = spawn_detached_cleanup(io.get_executor(), slot, registration, job, "process drop");
    EXPECT_EQ(cleanup.pid, registration->child.pid);
    boost::asio::co_spawn(
        io, [&, cleanup = std::move(cleanup)]() mutable -> boost::asio::awaitable<void> {
          proven = co_await await_detached_cleanup(std::move(cleanup));
        },
        boost::asio::detached);
  }
  registration.reset();
  job.reset();
  io.run();
  ASSERT_TRUE(proven.has_value());
  EXPECT_TRUE(*proven);
  auto context = resolve_process_ownership_paths();
  EXPECT_FALSE(std::filesystem::exists(*ownership_record_path(*context, owned.registration.record_id)));
}

// Whether anyone holds the claim file's lock, looked at without taking it.
bool claim_is_held(const std::filesystem::path& claim) {
  const int file = ::open(claim.c_str(), O_RDWR | O_CLOEXEC);
  if (file < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool held = ::fcntl(file, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(file);
  return held;
}

// An agent whose process ended on its own while its session's teardown ends
// it: the exit monitor settles the record (here still ending what is left of
// the tree, a member that holds on after TERM) while the teardown's clean-up
// finds the child taken and settles the same record. Both are this process's
// ends of one record: the teardown's waits for the monitor's and then finds
// the record retired, where it used to find the claim taken and retain the
// record as if another instance were at work on it.
TEST_F(OwnedChildTest, AnExitMonitorAndATeardownOfOneRecordTakeTurns) {
  auto owned = start_fixture_tree("echo ran > ran; (trap '' TERM; while :; do sleep 1; done) & echo ready");
  // The monitor's watch reaped the leader and emptied the slot.
  ASSERT_THAT(owned.child.wait_blocking(), IsOk());
  auto slot = std::make_shared<sync::AsyncGuarded<std::optional<process::ChildProcess>>>();
  auto registration = std::make_shared<const PersistedProcessRecord>(owned.registration);
  auto job = std::make_shared<const ProcessJob>(owned.job);
  auto context = resolve_process_ownership_paths();
  const auto claim = context->claims_dir / (owned.registration.record_id + ".lock");
  OwnedShutdownTimings monitor_timings;
  monitor_timings.pause_before_kill = std::chrono::seconds(3);

  boost::asio::io_context io;
  std::optional<bool> monitor_settled;
  std::optional<bool> torn_down;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> {
        monitor_settled = co_await settle_reaped_child(*registration, "claude monitor", monitor_timings);
      },
      boost::asio::detached);
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> {
        // The teardown starts while the monitor holds the record's claim.
        boost::asio::steady_timer pause(io);
        while (!claim_is_held(claim) && !monitor_settled) {
          pause.expires_after(std::chrono::milliseconds(5));
          co_await pause.async_wait(boost::asio::use_awaitable);
        }
        torn_down = co_await await_detached_cleanup(spawn_detached_cleanup(io.get_executor(), slot, registration, job,
                                                                           "process"));
      },
      boost::asio::detached);
  io.run();

  EXPECT_EQ(monitor_settled, true);
  EXPECT_EQ(torn_down, true);
  EXPECT_EQ(process::query_session_presence(static_cast<std::uint32_t>(owned.job.leader)),
            process::ProcessPresence::kAbsent);
  EXPECT_FALSE(std::filesystem::exists(*ownership_record_path(*context, owned.registration.record_id)));
}

// An agent that starts `setsid sleep 600 &` and exits: the sleeper has left
// the session and lost its parent, so only the tree's mark (the record's
// id) still names it. While it lives the record cannot be retired; the
// session's teardown ends it and then retires the record.
TEST_F(OwnedChildTest, TeardownEndsAReSessionedOrphanOfAnAgentThatExited) {
  auto owned = start_owned_child({.argv = {"/bin/sh", "-c", "setsid sh -c 'echo $$ > orphan.pid; exec sleep 600' &"},
                                  .cwd = dir.path(),
                                  .stdout_mode = process::StdioMode::kNull,
                                  .stderr_mode = process::StdioMode::kNull},
                                 OwnedProcessKind::kClaudeSession, "session-1", dir.path().string());
  ASSERT_THAT(owned, IsOk());
  EXPECT_EQ(owned->job.mark, owned->registration.record_id);
  ASSERT_THAT(owned->child.wait_blocking(), IsOk());
  const auto pid_file = dir.path() / "orphan.pid";
  std::string printed;
  for (int wait = 0; wait < 500 && printed.empty(); ++wait) {
    std::ifstream(pid_file) >> printed;
    if (printed.empty()) ::usleep(10'000);
  }
  ASSERT_FALSE(printed.empty());
  const auto orphan = static_cast<std::uint32_t>(std::stoi(printed));
  EXPECT_EQ(classify_owned_process(owned->registration), ProcessIdentityState::kSame);
  auto retired = retire_owned_process_record(owned->registration);
  ASSERT_THAT(retired, IsOk());
  EXPECT_EQ(*retired, OwnershipReleaseOutcome::kStillRunning);

  EXPECT_TRUE(run_on_io(kill_agent_process_tree(owned->child, "test", owned->registration, owned->job)));
  EXPECT_EQ(process::query_process_presence(orphan), process::ProcessPresence::kAbsent);
  auto context = resolve_process_ownership_paths();
  EXPECT_FALSE(std::filesystem::exists(*ownership_record_path(*context, owned->registration.record_id)));
}

TEST_F(OwnedChildTest, RefusedRegistrationEndsTheUnstartedChild) {
  auto held = process::spawn_held({.argv = {"/bin/sh", "-c", "echo ran > ran"}, .cwd = dir.path()});
  ASSERT_THAT(held, IsOk());
  const pid_t pid = held->pid();
  qz::testing::write_file(dir.path() / "file", "x");
  auto refused = register_spawned_child(*held, OwnedProcessKind::kClaudeSession, "s", (dir.path() / "file").string());
  EXPECT_THAT(refused, qz::testing::HasError("could not persist ownership for spawned PID " + std::to_string(pid) +
                                             ": workspace path is unavailable or invalid: " +
                                             (dir.path() / "file").string() + " is not a directory"));
  EXPECT_EQ(process::query_process_presence(static_cast<std::uint32_t>(pid)), process::ProcessPresence::kAbsent);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "ran"));
}

}  // namespace
}  // namespace qz::agents
