#include "recall/harvester/recall_watchers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::recall {
namespace {

// Sessions of one project share one watcher: only the last release stops
// it (stop value sent, entry gone); other projects and unknown paths are
// untouched.
TEST(RecallWatchers, TheLastHoldOfAProjectStopsItsWatcher) {
  RecallWatchers watchers;
  acquire_recall_watcher_hold(watchers, "/p/one");
  acquire_recall_watcher_hold(watchers, "/p/one");
  acquire_recall_watcher_hold(watchers, "/p/two");
  auto stop = watchers.lock()->at("/p/one").stop->subscribe();

  release_recall_watcher_hold(watchers, "/p/unknown");
  release_recall_watcher_hold(watchers, "/p/one");
  EXPECT_EQ(recall_watcher_holds(watchers, "/p/one"), 1u);
  EXPECT_FALSE(stop.has_changed());

  release_recall_watcher_hold(watchers, "/p/one");
  EXPECT_EQ(recall_watcher_holds(watchers, "/p/one"), 0u);
  ASSERT_TRUE(stop.has_changed());
  EXPECT_TRUE(stop.get());
  EXPECT_EQ(recall_watcher_holds(watchers, "/p/two"), 1u);

  // A path is compared byte for byte.
  release_recall_watcher_hold(watchers, "/p/two/");
  EXPECT_EQ(recall_watcher_holds(watchers, "/p/two"), 1u);
}

// The installed starter runs once per project, on its first hold, with a
// receiver that sees the last release's stop value.
TEST(RecallWatchers, TheFirstHoldStartsTheWatcherThroughTheStarter) {
  RecallWatchers watchers;
  std::vector<std::string> started;
  std::vector<sync::Watch<bool>::Receiver> stops;
  watchers.install_starter([&](const std::string& project_path, sync::Watch<bool>::Receiver stop) {
    started.push_back(project_path);
    stops.push_back(std::move(stop));
    return true;
  });

  acquire_recall_watcher_hold(watchers, "/p/one");
  acquire_recall_watcher_hold(watchers, "/p/one");
  ASSERT_EQ(started, std::vector<std::string>{"/p/one"});
  release_recall_watcher_hold(watchers, "/p/one");
  EXPECT_FALSE(stops[0].has_changed());
  release_recall_watcher_hold(watchers, "/p/one");
  ASSERT_TRUE(stops[0].has_changed());
  EXPECT_TRUE(stops[0].get());
  EXPECT_TRUE(stops[0].closed());

  // A later session start on the project starts a new watcher.
  acquire_recall_watcher_hold(watchers, "/p/one");
  ASSERT_EQ(started.size(), 2u);
  EXPECT_FALSE(stops[1].get());
}

// A project whose watcher could not start keeps no entry: the holds taken
// on it count for nothing, and the next session start tries again.
TEST(RecallWatchers, AWatcherThatCouldNotStartIsTriedAgainByTheNextHold) {
  RecallWatchers watchers;
  int attempts = 0;
  std::vector<sync::Watch<bool>::Receiver> stops;
  watchers.install_starter([&](const std::string&, sync::Watch<bool>::Receiver stop) {
    if (++attempts == 1) return false;
    stops.push_back(std::move(stop));
    return true;
  });

  acquire_recall_watcher_hold(watchers, "/p/one");
  EXPECT_EQ(recall_watcher_holds(watchers, "/p/one"), 0u);
  release_recall_watcher_hold(watchers, "/p/one");

  acquire_recall_watcher_hold(watchers, "/p/one");
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(recall_watcher_holds(watchers, "/p/one"), 1u);
  release_recall_watcher_hold(watchers, "/p/one");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_TRUE(stops[0].get());
}

}  // namespace
}  // namespace qz::recall
