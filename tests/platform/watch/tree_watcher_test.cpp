/*
 * Runs a tree watcher against a real temporary directory and checks which file system changes it
 * reports. The fixture builds a small tree, start() attaches a watcher whose handler appends to a
 * shared event log, and each test then changes the disk and waits on that log. A mutex and
 * condition variable guard the log, so events may arrive on another thread while the test blocks.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/watch/tree_watcher.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::watch {
namespace {

using namespace std::chrono_literals;
namespace fsys = std::filesystem;

// Collects the events a watcher delivers and waits for the ones a test expects.
class EventLog {
 public:
  // The returned handler keeps a pointer to this log, so the log must outlive the watcher. In the
  // fixture it does: the log is a member, the watcher a local of the test body.
  TreeEventHandler handler() {
    return [this](const TreeEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
      changed_.notify_all();
    };
  }
  // Searches the whole history, so an event that arrived before the call still counts and waits
  // need not follow delivery order. Returns false once the limit passes.
  bool wait_for(TreeEvent::Kind kind, const fsys::path& path, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return has(kind, path); });
  }
  bool wait_for_kind(TreeEvent::Kind kind, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      for (const auto& event : events_) {
        if (event.kind == kind) return true;
      }
      return false;
    });
  }
  // Matches an event of any kind and does not wait, so a false result means only that nothing has
  // arrived so far.
  bool saw(const fsys::path& path) {
    std::lock_guard lock(mutex_);
    for (const auto& event : events_) {
      for (const auto& seen : event.paths) {
        if (seen == path) return true;
      }
    }
    return false;
  }

 private:
  // The caller must hold mutex_; locking it again here would deadlock.
  bool has(TreeEvent::Kind kind, const fsys::path& path) const {
    for (const auto& event : events_) {
      if (event.kind != kind) continue;
      for (const auto& seen : event.paths) {
        if (seen == path) return true;
      }
    }
    return false;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TreeEvent> events_;
};

// The temporary stream closes at the end of the statement, so the text is written out before the
// caller goes on.
void write_text(const fsys::path& path, const std::string& text) { std::ofstream(path) << text; }

class TreeWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "root";
    fsys::create_directories(root_ / "src");
    fsys::create_directories(root_ / "node_modules" / "pkg");
    write_text(root_ / "src" / "main.c", "int main;\n");
  }
  std::unique_ptr<TreeWatcher> start() {
    auto watcher = watch_tree(root_, [](std::string_view relative) { return relative == "node_modules"; },
                              log_.handler());
    EXPECT_TRUE(watcher.has_value());
    return watcher.has_value() ? std::move(watcher).value() : nullptr;
  }
  qz::testing::ScopedTempDir dir_;
  fsys::path root_;
  EventLog log_;
};

TEST_F(TreeWatcherTest, ReportsSavesNewFoldersAndRemovalsButNotExcludedFolders) {
  auto watcher = start();
  // Of the four directories on disk, node_modules is excluded and pkg goes with it, which leaves
  // two.
  EXPECT_EQ(watched_directory_count(*watcher), 2u);  // the root and src

  write_text(root_ / "src" / "main.c", "int main(void);\n");
  EXPECT_TRUE(log_.wait_for(TreeEvent::Kind::kModify, root_ / "src" / "main.c"));

  // A folder made with content at once: the content is found by the scan.
  fsys::create_directories(root_ / "lib" / "deep");
  write_text(root_ / "lib" / "deep" / "x.c", "x\n");
  EXPECT_TRUE(log_.wait_for(TreeEvent::Kind::kCreate, root_ / "lib"));
  EXPECT_TRUE(log_.wait_for(TreeEvent::Kind::kCreate, root_ / "lib" / "deep" / "x.c"));

  // Written before src is removed, so the waits for the removals give a wrong report of this file
  // time to show up.
  write_text(root_ / "node_modules" / "pkg" / "index.js", "x\n");
  fsys::remove_all(root_ / "src");
  EXPECT_TRUE(log_.wait_for(TreeEvent::Kind::kRemove, root_ / "src" / "main.c"));
  EXPECT_TRUE(log_.wait_for(TreeEvent::Kind::kRemove, root_ / "src"));
  EXPECT_FALSE(log_.saw(root_ / "node_modules" / "pkg" / "index.js"));
}

TEST_F(TreeWatcherTest, RenamingTheRootIsARootEvent) {
  auto watcher = start();
  // The event carries the path the watch was started with, not the new one.
  fsys::rename(root_, dir_.path() / "moved");
  EXPECT_TRUE(log_.wait_for(TreeEvent::Kind::kRootChanged, root_));
}

TEST_F(TreeWatcherTest, DeletingTheRootEndsDelivery) {
  auto watcher = start();
  fsys::remove_all(root_);
  EXPECT_TRUE(log_.wait_for(TreeEvent::Kind::kRootChanged, root_));
  EXPECT_TRUE(log_.wait_for_kind(TreeEvent::Kind::kBackendLost));
}

TEST_F(TreeWatcherTest, NothingIsDeliveredAfterTheWatcherIsDropped) {
  auto watcher = start();
  watcher.reset();
  write_text(root_ / "src" / "main.c", "changed\n");
  // There is no event to wait for here, so a fixed pause gives a late delivery its chance.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(log_.saw(root_ / "src" / "main.c"));
}

TEST(TreeWatcherStartTest, AMissingRootFails) {
  qz::testing::ScopedTempDir dir;
  EXPECT_FALSE(watch_tree(dir.path() / "missing", {}, [](const TreeEvent&) {}).has_value());
}

}  // namespace
}  // namespace qz::watch
