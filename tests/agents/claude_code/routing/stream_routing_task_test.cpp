#include "agents/claude_code/routing/stream_routing_task.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <future>
#include <string>
#include <thread>

#include "agents/claude_code/routing/router_harness.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/write_all.hpp"
#include "platform/fs/unique_fd.hpp"
#include "support/block_on.hpp"

namespace qz::agents::claude_code {
namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const auto& line : lines) all += line + "\n";
  return all;
}

// The task reads as the thread did: a whole turn written at once and one
// written line by line (each waiting for the pipe to drain) give every event
// byte for byte and in order, and its end is logged.
TEST(StreamRoutingTaskTest, GivesTheSameEventsInAnyBatching) {
  auto runtime = rt::Runtime::start(2);
  for (const char* turn : {"tool_turn", "subagent_turn"}) {
    for (const bool line_by_line : {false, true}) {
      SCOPED_TRACE(std::string(turn) + (line_by_line ? " line by line" : " at once"));
      const auto lines = router_testing::fixture_lines(std::string(turn) + ".jsonl");
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      std::thread writer([&, fd = fds[1]] {
        if (!line_by_line) {
          (void)write_all(fd, joined(lines));
        } else {
          for (const auto& line : lines) {
            (void)write_all(fd, line + "\n");
            int unread = 1;
            while (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) std::this_thread::yield();
          }
        }
        ::close(fd);
      });
      log::testing::CaptureLogs logs(log::Level::kDebug);
      router_testing::RouterHarness harness(/*with_state=*/false);
      testing::block_on(runtime->executor(),
                        route_stream_output(fs::UniqueFd(fds[0]), StreamParser(), std::move(*harness.router)));
      writer.join();
      EXPECT_EQ(harness.events(), router_testing::fixture_lines(std::string(turn) + ".events"));
      EXPECT_EQ(logs.messages().back(),
                std::string("Message router: output ended for session ") + router_testing::kSession);
    }
  }
}

// While the screen of the CLI's first event waits, that event and
// everything after it stay unrouted and the task reads no further: the CLI's
// writes stop at a full pipe. Once the screen returns, the turn arrives whole
// and in order.
TEST(StreamRoutingTaskTest, AWaitingScreenHoldsTheRoutingAndThePipe) {
  auto runtime = rt::Runtime::start(2);
  const auto lines = router_testing::fixture_lines("tool_turn.jsonl");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  fs::UniqueFd write_end(fds[1]);
  ASSERT_EQ(::fcntl(write_end.get(), F_SETFL, O_NONBLOCK), 0);

  std::promise<void> screen_entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> screened{0};
  StreamEventScreen screen;
  screen.applies = [](const RawStreamEvent& event) { return std::holds_alternative<stream_event::System>(event); };
  screen.screen = [&, released](const RawStreamEvent&) {
    if (screened.fetch_add(1) == 0) {
      screen_entered.set_value();
      released.wait();
    }
  };

  router_testing::RouterHarness harness(/*with_state=*/false);
  std::promise<void> ended;
  auto task_end = ended.get_future();
  boost::asio::co_spawn(
      boost::asio::make_strand(runtime->executor()),
      route_stream_output(fs::UniqueFd(fds[0]), StreamParser(), std::move(*harness.router), std::move(screen)),
      [&](std::exception_ptr) { ended.set_value(); });

  // The first line, then the rest of the turn and far more blank lines (they
  // leave no event) than one read and the pipe hold.
  const std::string first = lines.front() + "\n";
  ASSERT_TRUE(write_all(write_end.get(), first).has_value());
  screen_entered.get_future().wait();
  const std::string output = joined({lines.begin() + 1, lines.end()}) + std::string(std::size_t{1} << 20, '\n');
  std::size_t written = 0;
  bool pipe_full = false;
  for (int attempt = 0; attempt < 2000 && !pipe_full; ++attempt) {
    const ssize_t got = ::write(write_end.get(), output.data() + written, output.size() - written);
    if (got > 0) written += static_cast<std::size_t>(got);
    if (got < 0 && errno == EAGAIN) pipe_full = true;
  }
  EXPECT_TRUE(pipe_full);
  EXPECT_LT(written, output.size());
  EXPECT_TRUE(harness.events().empty());

  release.set_value();
  ASSERT_EQ(::fcntl(write_end.get(), F_SETFL, 0), 0);
  ASSERT_TRUE(write_all(write_end.get(), std::string_view(output).substr(written)).has_value());
  write_end.reset();
  task_end.wait();
  EXPECT_EQ(harness.events(), router_testing::fixture_lines("tool_turn.events"));
  EXPECT_GE(screened.load(), 1);
}

}  // namespace
}  // namespace qz::agents::claude_code
