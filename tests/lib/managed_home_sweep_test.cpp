/*
 * Drives the real start-up sweep coroutine on an io_context the test pumps by hand, against a
 * runtime folder inside a temporary directory. Three entries share one name prefix and differ in
 * age and kind: an old folder tree, a new folder and an old symlink. The sweep is run once before
 * the recovery signal and again after it, then cancelled and pumped until its completion handler
 * has run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "agents/app_state.hpp"
#include "agents/claude_code/session/recovery_signal.hpp"
#include "lib/setup/startup_sweep_services.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/temporary_main_database.hpp"
#include "support/text_file.hpp"

namespace qz::lib::testing {
namespace managed_home_sweep_test {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// Sets access and modification time two hours back. AT_SYMLINK_NOFOLLOW dates a link itself, not
// its target. A failed ASSERT here returns only from this helper, so the caller carries on.
void make_old(const stdfs::path& path) {
  const auto when = std::chrono::duration_cast<std::chrono::seconds>(
                        (std::chrono::system_clock::now() - 2h).time_since_epoch())
                        .count();
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The start-up sweep with the application's own services: stranded managed
// homes go only after the interface reported its session recovery.
TEST(ManagedHomeSweep, AfterRecoveryIsSignalledAStaleHomeIsGoneAndFreshOnesAndLinksStay) {
  qz::testing::ScopedTempDir dir;
  qz::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", (dir.path() / "run").string());
  qz::testing::ScopedEnv data("QUILLARBOR_APP_DATA_DIR", (dir.path() / "data").string());
  const auto run = dir.path() / "run";
  const auto stale = run / "quillarbor-managed-claude-Ab12Cd";
  const auto fresh = run / "quillarbor-managed-claude-Ef34Gh";
  const auto link = run / "quillarbor-managed-claude-Ij56Kl";
  stdfs::create_directories(stale / ".claude");
  qz::testing::write_text_file(stale / ".claude.json", "{}");
  // Dated only after everything is created, and the parent last: creating an entry refreshes its
  // folder's modification time.
  make_old(stale / ".claude");
  make_old(stale / ".claude.json");
  make_old(stale);
  stdfs::create_directories(fresh);
  stdfs::create_directories(dir.path() / "old-target");
  // Target and link are both old, so their survival below cannot be put down to youth.
  make_old(dir.path() / "old-target");
  stdfs::create_directory_symlink(dir.path() / "old-target", link);
  make_old(link);

  auto state = std::make_shared<agents::AppState>(qz::testing::temporary_main_database());
  state->startup_recovery = std::make_shared<agents::StartupRecovery>();
  shell::ApplicationHandle app;
  app.state().manage(state);
  // The same object the state holds, so the one signal below is seen through either.
  app.state().manage(state->startup_recovery);
  boost::asio::io_context io;
  // The sweep runs for ever; the test stops it and waits for its end, so no
  // job of it is still running on the blocking pool when the test's state
  // goes away.
  boost::asio::cancellation_signal stop_sweep;
  bool sweep_ended = false;
  // Ignores the exception, so an end by cancellation or by error counts alike.
  auto on_sweep_end = [&sweep_ended](const std::exception_ptr&) { sweep_ended = true; };
  boost::asio::co_spawn(io, merge_integration::startup_merge_integration_sweep(app, startup_sweep_services(app), {}),
                        boost::asio::bind_cancellation_slot(stop_sweep.slot(), on_sweep_end));
  io.run_for(200ms);
  EXPECT_TRUE(stdfs::exists(stale)) << "nothing is swept before the recovery is reported";

  agents::mark_startup_session_recovery_complete(*state->startup_recovery);
  // The coroutine advances only inside run_for, hence short slices until the folder goes or ten
  // seconds pass.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (stdfs::exists(stale) && std::chrono::steady_clock::now() < give_up) io.run_for(10ms);
  EXPECT_FALSE(stdfs::exists(stale));
  EXPECT_TRUE(stdfs::exists(fresh));
  // is_symlink looks at the link itself, where exists would follow it.
  EXPECT_TRUE(stdfs::is_symlink(link));
  EXPECT_TRUE(stdfs::exists(dir.path() / "old-target"));

  // Emitting only requests the stop; the context must keep running for the handler to set the
  // flag.
  stop_sweep.emit(boost::asio::cancellation_type::terminal);
  const auto stop_limit = std::chrono::steady_clock::now() + 10s;
  while (!sweep_ended && std::chrono::steady_clock::now() < stop_limit) io.run_for(10ms);
  EXPECT_TRUE(sweep_ended);
}

}  // namespace managed_home_sweep_test
}  // namespace qz::lib::testing
