/*
 * Tests the watcher that harvests a project's newest commit, first one look at a time and then as
 * a running coroutine. A look compares the repository's HEAD with the newest harvested commit in
 * the database and calls the harvest callback when they differ. The recording callback writes the
 * database row itself, and that row is what turns the following look into a no-change. The running
 * watcher is followed through captured log lines and ended through a watch channel, either by a
 * value or by destroying the sender.
 */
#include "recall/harvester/commit_watcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "core/log/capture_logs.hpp"
#include "support/block_on.hpp"
#include "support/git_repo.hpp"
#include "support/io_thread.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/session_database.hpp"

namespace qz::recall {
namespace {

using log::Level;
using log::testing::CaptureLogs;
using namespace std::chrono_literals;

// Stands in for the harvest: counts its calls and logs the commit as the
// real one would, so the next look finds it harvested.
struct RecordingHarvest {
  RecordingHarvest(testing::SessionDatabase& database, std::string project_path)
      : database(database), project_path(std::move(project_path)) {}
  // Held by reference, so the database has to be declared before the recorder and outlive it.
  testing::SessionDatabase& database;
  std::string project_path;
  // Guards heads, which the coroutine appends to on the I/O executor while the test's own thread
  // may be counting.
  std::mutex mutex;
  std::vector<std::string> heads;

  HeadCommitHarvest harvest() {
    // The coroutine reaches the recorder through the lambda object's captured this, so both the
    // recorder and the stored callback must live until it ends. The head is taken by value and
    // lives in the coroutine's frame.
    return [this](std::string head) -> boost::asio::awaitable<Result<std::string, std::string>> {
      {
        // The inner block releases the lock before the database write, so calls() does not wait
        // for SQL.
        std::lock_guard lock(mutex);
        heads.push_back(head);
      }
      // last_harvested_commit finds this row on the next look. Without it the same HEAD would be
      // offered again and again.
      database.sql("INSERT INTO recall_harvests (project_path, commit_hash, occurred_at) VALUES ('" + project_path +
                   "', '" + head + "', strftime('%Y-%m-%dT%H:%M:%f', 'now'))");
      co_return std::string("created");
    };
  }
  // Counts harvests begun, since a head is recorded before its row is written.
  std::size_t calls() {
    std::lock_guard lock(mutex);
    return heads.size();
  }
};

// One look: no HEAD, a new HEAD, the same HEAD once harvested, and a
// failing harvest.
TEST(CommitWatcherTick, HarvestsOnlyAHeadThatIsNotTheNewestHarvestedCommit) {
  testing::SessionDatabase database;
  testing::GitRepo repo;
  testing::IoThread io;
  RecordingHarvest recorder{database, repo.path().string()};
  sync::Watch<bool> stop(false);
  auto watcher = std::make_shared<CommitWatcher>(CommitWatcher{.project_path = repo.path().string(),
                                                               .database = database.database(),
                                                               .stop = stop.subscribe(),
                                                               .harvest = recorder.harvest()});
  // The lambda hides the function of the same name, hence the qualified call inside. It blocks
  // until the look has finished, so the test can change the repository or the callback between
  // looks without a race.
  const auto run_watcher_tick = [&io](std::shared_ptr<const CommitWatcher> watched) {
    return testing::block_on(io.executor(), qz::recall::run_watcher_tick(std::move(watched)));
  };

  // A repository without commits: git prints "HEAD" but fails.
  auto empty = run_watcher_tick(watcher);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->kind, WatcherTick::Kind::kUnreadable);
  EXPECT_EQ(empty->text, "git rev-parse HEAD failed");
  EXPECT_EQ(recorder.calls(), 0u);

  repo.commit_file("a.txt", "one\n", "first");
  const std::string first = repo.git_output("rev-parse HEAD").substr(0, 40);
  auto fresh = run_watcher_tick(watcher);
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ(fresh->kind, WatcherTick::Kind::kProcessed);
  EXPECT_EQ(fresh->head, first);
  // The text is the callback's own return value, passed through.
  EXPECT_EQ(fresh->text, "created");

  auto again = run_watcher_tick(watcher);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kind, WatcherTick::Kind::kNoChange);
  // Still one call: HEAD equals the row written by the first harvest, so the callback was not
  // reached.
  EXPECT_EQ(recorder.calls(), 1u);

  // Two commits between looks: only the newer one is offered.
  repo.commit_file("a.txt", "two\n", "second");
  repo.commit_file("a.txt", "three\n", "third");
  const std::string third = repo.git_output("rev-parse HEAD").substr(0, 40);
  ASSERT_TRUE(run_watcher_tick(watcher).has_value());
  ASSERT_EQ(recorder.calls(), 2u);
  // Read without the mutex because the look has returned and no harvest is running.
  EXPECT_EQ(recorder.heads.back(), third);

  // Another project's rows do not count for this one.
  EXPECT_EQ(last_harvested_commit(*database.database(), repo.path().string()), third);
  EXPECT_EQ(last_harvested_commit(*database.database(), "/elsewhere"), std::nullopt);

  repo.commit_file("a.txt", "four\n", "fourth");
  // Replaced between looks, while no coroutine is using the old callback. The fourth commit is
  // needed too: with HEAD already harvested the failing callback would not be called.
  watcher->harvest = [](std::string) -> boost::asio::awaitable<Result<std::string, std::string>> {
    co_return std::unexpected(std::string("config error: no API key configured for provider anthropic"));
  };
  auto failed = run_watcher_tick(watcher);
  // A failed harvest is an error of the look, with its text unchanged, whereas an unreadable HEAD
  // is a successful result of its own kind.
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "config error: no API key configured for provider anthropic");
}

TEST(CommitWatcherTick, AFolderThatIsNoRepositoryHasNoHead) {
  testing::ScopedTempDir dir;
  // git also searches the parent folders, so this holds only while the temporary folder lies
  // outside any repository.
  EXPECT_EQ(read_head_commit(dir.path()), std::nullopt);
}

// The task: one look at once, then a look per interval; a stop value wakes
// it without waiting for the interval, and a closed channel ends it too.
TEST(CommitWatcherTask, HarvestsAtOnceAndEndsOnTheStopValue) {
  testing::SessionDatabase database;
  testing::GitRepo repo;
  repo.commit_file("a.txt", "one\n", "first");
  const std::string head = repo.git_output("rev-parse HEAD").substr(0, 40);
  RecordingHarvest recorder{database, repo.path().string()};
  testing::IoThread io;
  CaptureLogs logs(Level::kDebug);

  auto stop = std::make_unique<sync::Watch<bool>>(false);
  std::promise<void> ended;
  // With an hour between looks, a harvest within 30 seconds can only come from the look at the
  // start, and a prompt end only from the stop value.
  CommitWatcher watcher{.project_path = repo.path().string(),
                        .database = database.database(),
                        .poll_interval = 1h,
                        .stop = stop->subscribe(),
                        .harvest = recorder.harvest()};
  // The handler fulfils the promise whether the coroutine returned or threw, so the wait below
  // ends in both cases.
  boost::asio::co_spawn(io.executor(), run_commit_watcher(std::move(watcher)),
                        [&ended](std::exception_ptr) { ended.set_value(); });

  EXPECT_TRUE(
      logs.wait_for(Level::kInfo, "[recall.watcher] started for " + repo.path().string() + " (poll 3600s)", 30s));
  // Waiting for this line puts the harvest before the stop value; otherwise the stop could win and
  // the count below would be zero.
  ASSERT_TRUE(logs.wait_for(Level::kInfo, "[recall.watcher] " + head.substr(0, 7) + " → created (", 30s));

  const auto asked = std::chrono::steady_clock::now();
  stop->send(true);
  ASSERT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 30s);
  EXPECT_TRUE(logs.contains(Level::kInfo, "[recall.watcher] stop signal received"));
  EXPECT_EQ(recorder.calls(), 1u);
}

TEST(CommitWatcherTask, PollsUntilItsChannelCloses) {
  testing::SessionDatabase database;
  testing::GitRepo repo;
  RecordingHarvest recorder{database, repo.path().string()};
  testing::IoThread io;
  CaptureLogs logs(Level::kDebug);

  // Held by pointer so that the test can destroy the sender while the watcher still holds its
  // receiver.
  auto stop = std::make_unique<sync::Watch<bool>>(false);
  std::promise<void> ended;
  CommitWatcher watcher{.project_path = repo.path().string(),
                        .database = database.database(),
                        .poll_interval = 20ms,
                        .stop = stop->subscribe(),
                        .harvest = recorder.harvest()};
  boost::asio::co_spawn(io.executor(), run_commit_watcher(std::move(watcher)),
                        [&ended](std::exception_ptr) { ended.set_value(); });

  // No commit yet: each look is unreadable, debug only.
  ASSERT_TRUE(logs.wait_for(Level::kDebug, "[recall.watcher] unreadable: git rev-parse HEAD failed", 30s));
  // Made while the watcher is polling, so one of its later looks has to pick the commit up.
  repo.commit_file("a.txt", "one\n", "first");
  ASSERT_TRUE(read_head_commit(repo.path()).has_value());
  ASSERT_TRUE(logs.wait_for(Level::kInfo, " → created (", 30s));

  // Closes the channel without sending a value. The watcher ends as it does on a stop and logs the
  // same line.
  stop.reset();
  ASSERT_EQ(ended.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(logs.contains(Level::kInfo, "[recall.watcher] stop signal received"));
  // Looks between the harvest and the close find HEAD already harvested and add no call.
  EXPECT_EQ(recorder.calls(), 1u);
  // A repository without commits is an ordinary state, so polling it must not fill the log with
  // warnings.
  EXPECT_FALSE(logs.contains(Level::kWarn, "[recall.watcher]"));
}

}  // namespace
}  // namespace qz::recall
