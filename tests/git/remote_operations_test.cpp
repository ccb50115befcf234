/*
 * Checks how a remote git operation reports progress and how it is cancelled. The cancel tests
 * build a handle, register it and cancel it by id; the registry is reached through free functions
 * rather than the fixture, so these tests unregister their id at the end. State behind the handle
 * is shared with the registered entry, so a test can see the cancel flag through its own handle.
 * Events go from the application handle to a recording sink, which the tests drain.
 */
#include "git/remote/remote_operations.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "platform/fs/read_file.hpp"
#include "platform/process/contained_spawn.hpp"
#include "platform/process/session_tree.hpp"

namespace qz::git {
namespace {

using namespace std::chrono_literals;

// Keeps an event as one string, target|event|payload, so that a single comparison covers the whole
// delivery. With an empty target the string starts with a bar.
class RecordedEvents final : public shell::EventSink {
 public:
  void deliver(std::string_view target, std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back(std::string(target) + "|" + std::string(event) + "|" + payload);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    // The list is emptied as it is read, so a take sees just the events delivered since the one
    // before.
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

struct RemoteFixture {
  shell::ApplicationHandle app;
  std::shared_ptr<RecordedEvents> events = std::make_shared<RecordedEvents>();
  // Both members are built before this body runs, so the sink exists when it is handed over; the
  // fixture keeps its own share to read it later.
  RemoteFixture() { app.set_event_sink(events); }
};

RemoteOperationHandle handle_for(std::string id, RemoteOperationKind kind) {
  RemoteOperationHandle handle;
  handle.operation_id = std::move(id);
  handle.project_path = "/work/project";
  handle.started_at = std::chrono::steady_clock::now();
  handle.kind = kind;
  return handle;
}

// The copy has its own lifetime: the operation handle can own and close it while the child object
// keeps the original. It is also closed on exec, so spawned programs do not inherit it.
qz::fs::UniqueFd duplicate(int fd) { return qz::fs::UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

TEST(RemoteProgress, EventPayload) {
  RemoteOperationHandle handle = handle_for("op-1", RemoteOperationKind::kPush);
  const auto start = handle.started_at;
  const auto first = make_remote_progress_event(handle, RemoteOperationPhase::kTransferring, 42, "Writing", start + 1500ms);
  EXPECT_EQ(json::encode_text(first),
            R"({"operationId":"op-1","projectPath":"/work/project","kind":"push","phase":"transferring",)"
            R"("progressPercent":42,"elapsedMs":1500,"message":"Writing"})");
  const auto later = make_remote_progress_event(handle, RemoteOperationPhase::kWaitingForRepository, std::nullopt, "",
                                                start + 2001ms);
  EXPECT_EQ(later.elapsed_ms, 2001u);
  EXPECT_NE(json::encode_text(later).find(R"("phase":"waitingForRepository","progressPercent":null,)"),
            std::string::npos);
  // A time before the start counts as zero; the result is unsigned, so minus 5 ms would otherwise
  // wrap to a huge number.
  EXPECT_EQ(remote_elapsed_ms(start, start - 5ms), 0u);
}

// Unknown ids answer false and say nothing; a registered operation without a
// child is flagged, reported as cancelling (null percent) and stays
// registered, so a second cancel reports again.
TEST(RemoteCancel, UnknownAndChildlessOperations) {
  RemoteFixture fixture;
  EXPECT_FALSE(cancel_git_remote_operation(fixture.app, "never-registered"));
  EXPECT_TRUE(fixture.events->take().empty());

  const auto handle = handle_for("op-childless", RemoteOperationKind::kFetch);
  ASSERT_TRUE(register_remote_operation(handle));
  // A second registration under the same id is refused.
  EXPECT_FALSE(register_remote_operation(handle));
  EXPECT_TRUE(cancel_git_remote_operation(fixture.app, "op-childless"));
  EXPECT_TRUE(handle.cancel_requested->load());
  EXPECT_TRUE(cancel_git_remote_operation(fixture.app, "op-childless"));
  const auto events = fixture.events->take();
  ASSERT_EQ(events.size(), 2u);
  // The comparison stops before elapsedMs, whose value differs from run to run.
  EXPECT_EQ(events[0].substr(0, events[0].find(R"("elapsedMs")")),
            R"(|git-remote-progress|{"operationId":"op-childless","projectPath":"/work/project","kind":"fetch",)"
            R"("phase":"cancelling","progressPercent":null,)");
  EXPECT_NE(events[0].find("\"message\":\"Stopping the Git process and refreshing repository state\u2026\"}"),
            std::string::npos);

  unregister_remote_operation("op-childless");
  EXPECT_FALSE(cancel_git_remote_operation(fixture.app, "op-childless"));
  EXPECT_TRUE(fixture.events->take().empty());
}

// The held child ended and was reaped before the cancel: nothing is
// signalled (its pid may be someone else's now), the cancel still answers.
TEST(RemoteCancel, ChildAlreadyGone) {
  RemoteFixture fixture;
  auto held = process::spawn_held({.argv = {"/bin/true"}});
  ASSERT_TRUE(held.has_value());
  auto child = std::move(*held).release();
  ASSERT_TRUE(child.has_value());
  // The pid and the pidfd copy must be taken before the wait, which reaps the child.
  const pid_t pid = *child->id();
  auto pidfd = duplicate(child->pidfd());
  ASSERT_TRUE(child->wait_blocking().has_value());

  const auto handle = handle_for("op-gone", RemoteOperationKind::kPull);
  handle.child->hold(pid, std::move(pidfd));
  ASSERT_TRUE(register_remote_operation(handle));
  EXPECT_TRUE(handle.child->end_process_tree().has_value());
  EXPECT_TRUE(cancel_git_remote_operation(fixture.app, "op-gone"));
  EXPECT_EQ(fixture.events->take().size(), 1u);
  unregister_remote_operation("op-gone");
}

// A running git child and the process it started are both ended before the
// cancel answers.
TEST(RemoteCancel, EndsTheChildAndWhatItStarted) {
  RemoteFixture fixture;
  // The shell prints the pid of its background sleep and then waits, so both processes are alive
  // when the cancel comes.
  auto held = process::spawn_held({.argv = {"/bin/sh", "-c", "sleep 300 & echo $!; wait"}});
  ASSERT_TRUE(held.has_value());
  auto out = held->take_stdout();
  auto child = std::move(*held).release();
  ASSERT_TRUE(child.has_value());
  const pid_t pid = *child->id();
  std::string line;
  // Reading stops at the newline, not at end of file: the sleep inherits the pipe and would hold
  // it open for 300 seconds.
  char byte = 0;
  while (::read(out.get(), &byte, 1) == 1 && byte != '\n') line += byte;
  const pid_t grandchild = std::stoi(line);

  const auto handle = handle_for("op-live", RemoteOperationKind::kPublish);
  handle.child->hold(pid, duplicate(child->pidfd()));
  ASSERT_TRUE(register_remote_operation(handle));
  EXPECT_TRUE(cancel_git_remote_operation(fixture.app, "op-live"));
  unregister_remote_operation("op-live");

  // The child is reaped only by the wait below, so its pid cannot have been reused when the
  // session is listed.
  auto members = process::session_members(pid);
  ASSERT_TRUE(members.has_value());
  EXPECT_TRUE(members->empty());
  auto status = child->wait_blocking();
  ASSERT_TRUE(status.has_value());
  // Asked first (git then drops its lock files); a plain shell ends on it.
  EXPECT_EQ(status->signal, SIGTERM);
  // The orphaned grandchild is gone or at most a zombie awaiting its reaper.
  const auto stat = qz::fs::read_file("/proc/" + std::to_string(grandchild) + "/stat");
  // In the stat line the state letter follows the bracketed program name, so ") Z " marks a
  // zombie; no file means it was already reaped.
  if (stat.has_value()) {
    EXPECT_NE(stat->find(") Z "), std::string::npos) << *stat;
  }
}

}  // namespace
}  // namespace qz::git
