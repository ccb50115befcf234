/*
 * Turns watcher notifications into batches of changed relative paths or into a request for a full
 * rescan, and filters path lists by where they lead on disk. In the handler tests WatchFixture
 * passes one event to the handler, which offers its batch to RecordingPathSender and reports
 * everything else through the shared flags. The flags outlive an event: once a rescan is pending,
 * later ordinary events are dropped, so each scenario needs a fresh fixture. The path filter has
 * no such state and is tested on a real directory tree with links.
 */
#include "project_context/watch/project_watch.hpp"

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>

#include "support/scoped_temp_dir.hpp"

namespace qz::project_context {
namespace {

namespace fs = std::filesystem;

// Records what the handler sent; refuses once `capacity` batches are waiting.
class RecordingPathSender : public ChangedPathSender {
 public:
  // A capacity of 0 makes the very first send report a full channel.
  explicit RecordingPathSender(std::size_t capacity = 8) : capacity_(capacity) {}
  // Closed is tested before full, so a closed sender never reports kFull. A refused batch leaves
  // no trace in sent.
  TrySendOutcome try_send(ChangedPathBatch batch) override {
    if (closed) return TrySendOutcome::kClosed;
    if (sent.size() >= capacity_) return TrySendOutcome::kFull;
    sent.push_back(std::move(batch.paths));
    return TrySendOutcome::kSent;
  }
  // One entry for each accepted batch, so tests can check the grouping as well as the paths.
  std::vector<std::vector<std::string>> sent;
  bool closed = false;

 private:
  std::size_t capacity_;
};

struct WatchFixture {
  explicit WatchFixture(std::size_t capacity = 8)
      : sender(std::make_shared<RecordingPathSender>(capacity)), flags(std::make_shared<ProjectWatchFlags>()) {}
  // Each call builds a new target, but the sender and flags in it are shared pointers, so what the
  // handler changes is visible in the fixture afterwards.
  ProjectWatchTarget target() const { return {fs::path("/work/app"), sender, flags}; }
  void handle(WatchEvent::Kind kind, std::vector<fs::path> paths, WatchModifyKind modify = WatchModifyKind::kAny) {
    handle_project_watch_event(target(), WatchEvent{kind, modify, std::move(paths)});
  }
  std::shared_ptr<RecordingPathSender> sender;
  std::shared_ptr<ProjectWatchFlags> flags;
};

using Kind = WatchEvent::Kind;
using Batches = std::vector<std::vector<std::string>>;

TEST(SimplifyVerbatimPathTest, LinuxPathsComeBackUnchanged) {
  for (const char* text : {"/work/app", "relative/dir", "/", ""}) {
    EXPECT_EQ(simplify_verbatim_path(text), fs::path(text));
  }
}

// Which events become which batch, and which become a rescan request instead.
TEST(HandleProjectWatchEventTest, EventsToBatchesOrRescan) {
  struct Case {
    const char* name;
    Kind kind;
    WatchModifyKind modify;
    std::vector<fs::path> paths;
    Batches sent;
    bool rescan;
  };
  // Naming the root itself matters only for a remove or a rename; a create or data change skips
  // it. Being inside is decided by whole path components: /work/apple/y begins with the text
  // "/work/app" but is dropped. Dots are resolved first, so ./z is sent as "z" and ../escape
  // counts as outside. Batches come out sorted, as the rename given as b.txt, a.txt shows.
  const Case cases[] = {
      {"create under root, root itself also named", Kind::kCreate, WatchModifyKind::kAny,
       {"/work/app", "/work/app/src/main.rs"}, {{"src/main.rs"}}, false},
      {"remove naming the root", Kind::kRemove, WatchModifyKind::kAny, {"/work/app", "/work/app/src/main.rs"}, {}, true},
      {"rename below root sends both names", Kind::kModify, WatchModifyKind::kName,
       {"/work/app/b.txt", "/work/app/a.txt"}, {{"a.txt", "b.txt"}}, false},
      {"rename of the root", Kind::kModify, WatchModifyKind::kName, {"/work/app"}, {}, true},
      {"data change of the root alone sends nothing", Kind::kModify, WatchModifyKind::kData, {"/work/app"}, {}, false},
      {"duplicates listed once, outside paths dropped", Kind::kModify, WatchModifyKind::kData,
       {"/work/app/x", "/work/apple/y", "/work/other", "/work/app/x", "/work/app/./z", "/work/app/../escape"},
       {{"x", "z"}}, false},
      {"access is ignored", Kind::kAccess, WatchModifyKind::kAny, {"/work/app/x"}, {}, false},
      {"no paths", Kind::kCreate, WatchModifyKind::kAny, {}, {}, true},
      {"a name that is not UTF-8 asks for a rescan; the names before it still go out", Kind::kCreate,
       WatchModifyKind::kAny, {"/work/app/ok", "/work/app/bad\xff", "/work/app/later"}, {{"ok"}}, true},
      {"backslash is part of a Linux name", Kind::kCreate, WatchModifyKind::kAny, {"/work/app/a\\b"}, {{"a\\b"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WatchFixture fixture;
    fixture.handle(c.kind, c.paths, c.modify);
    EXPECT_EQ(fixture.sender->sent, c.sent);
    EXPECT_EQ(fixture.flags->rescan_needed.load(), c.rescan);
    // A rescan request by itself must not look like a broken watcher; only a failure sets this
    // flag.
    EXPECT_FALSE(fixture.flags->watcher_failed.load());
  }
}

// 256 paths are processed one by one; 257 become a rescan.
TEST(HandleProjectWatchEventTest, PathCountLimit) {
  // Every name is different (f0, f1 and so on), so removing duplicates cannot bring the count back
  // under the limit.
  auto paths = [](std::size_t n) {
    std::vector<fs::path> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(fs::path("/work/app") / ("f" + std::to_string(i)));
    return out;
  };
  WatchFixture at_limit;
  at_limit.handle(Kind::kCreate, paths(256));
  ASSERT_EQ(at_limit.sender->sent.size(), 1u);
  EXPECT_EQ(at_limit.sender->sent[0].size(), 256u);
  EXPECT_FALSE(at_limit.flags->rescan_needed.load());

  WatchFixture over_limit;
  over_limit.handle(Kind::kCreate, paths(257));
  // Nothing is sent at all, not even the first 256 paths; the rescan stands in for the whole
  // event.
  EXPECT_TRUE(over_limit.sender->sent.empty());
  EXPECT_TRUE(over_limit.flags->rescan_needed.load());
}

// A full channel must not block the notification thread; a closed one is quiet.
TEST(HandleProjectWatchEventTest, FullChannelRequestsRescanClosedDoesNot) {
  // With no capacity the batch is refused and its path would be lost, so the rescan flag has to
  // make up for it.
  WatchFixture full(0);
  full.handle(Kind::kCreate, {"/work/app/a"});
  EXPECT_TRUE(full.flags->rescan_needed.load());

  WatchFixture closed;
  closed.sender->closed = true;
  closed.handle(Kind::kCreate, {"/work/app/a"});
  EXPECT_FALSE(closed.flags->rescan_needed.load());
}

// An error sets both flags even when a rescan was already pending; a pending
// rescan swallows ordinary events.
TEST(HandleProjectWatchEventTest, ErrorsAndPendingRescan) {
  WatchFixture fixture;
  fixture.flags->rescan_needed.store(true);
  fixture.handle(Kind::kCreate, {"/work/app/a"});
  // The sender has room, so the empty list shows that the pending flag alone stopped the event.
  EXPECT_TRUE(fixture.sender->sent.empty());
  handle_project_watch_event(fixture.target(), WatchFailure{"inotify queue overflow"});
  EXPECT_TRUE(fixture.flags->watcher_failed.load());
  EXPECT_TRUE(fixture.flags->rescan_needed.load());
}

class RetainPathsTest : public ::testing::Test {
 protected:
  // Puts the outside folder next to the workspace, so links can lead out of the root while staying
  // in the same temporary directory.
  void SetUp() override {
    root_ = dir_ / "workspace";
    fs::create_directories(root_ / "src");
    fs::create_directories(dir_ / "outside");
    std::ofstream(root_ / "src" / "main.rs") << "fn main() {}";
  }
  qz::testing::ScopedTempDir temp_;
  // A reference into temp_, so temp_ must stay declared before it: members are initialised in
  // order of declaration.
  const fs::path& dir_ = temp_.path();
  fs::path root_;
};

// Kept in input order; deleted files whose folder exists stay; links leading
// outside and malformed texts are dropped.
TEST_F(RetainPathsTest, KeepsOnlyPathsResolvingInsideRoot) {
  fs::create_directory_symlink(dir_ / "outside", root_ / "escape");
  fs::create_directory_symlink(root_ / "src", root_ / "alias");
  // The alias entry is kept under the name it was given, not the one it resolves to.
  // "../workspace/src" and "./src" are dropped for their form, although both lead inside the root.
  // For "gone/deeper/file" two levels are missing, and the nearest folder that exists is the root
  // itself.
  const std::vector<std::string> input = {"src/main.rs", "src/deleted.rs", "escape/file.txt", "escape",
                                          "alias/main.rs", "", "../workspace/src", "./src", "gone/deeper/file"};
  const auto kept = retain_paths_inside_root(root_, input);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (std::vector<std::string>{"src/main.rs", "src/deleted.rs", "alias/main.rs", "gone/deeper/file"}));
}

// A path below a regular file ("not a directory") walks up to the file.
TEST_F(RetainPathsTest, PathBelowAFileIsCheckedAtTheFile) {
  const auto kept = retain_paths_inside_root(root_, {"src/main.rs/child"});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, std::vector<std::string>{"src/main.rs/child"});
}

// A vanished root or a dangling link fails the whole batch.
TEST_F(RetainPathsTest, FailedChecksFailTheBatch) {
  fs::create_symlink(dir_ / "nowhere", root_ / "dangling");
  // No result is different from an empty list: it says the check could not be made. The good
  // src/main.rs is therefore given up together with the dangling link.
  EXPECT_EQ(retain_paths_inside_root(root_, {"src/main.rs", "dangling"}), std::nullopt);
  EXPECT_EQ(retain_paths_inside_root(dir_ / "missing", {"src/main.rs"}), std::nullopt);
}

}  // namespace
}  // namespace qz::project_context
