#include "agents/session_tables/recall_watchers.hpp"

#include <gtest/gtest.h>

namespace qz::agents {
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

}  // namespace
}  // namespace qz::agents
