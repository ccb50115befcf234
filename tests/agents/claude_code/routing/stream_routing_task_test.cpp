#include "agents/claude_code/routing/stream_routing_task.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "agents/claude_code/routing/router_harness.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/write_all.hpp"
#include "platform/fs/safe_open.hpp"
#include "platform/fs/unique_fd.hpp"
#include "support/block_on.hpp"
#include "support/delivery_batches.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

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

namespace qz::agents::claude_code {
namespace {

using ::testing::ElementsAre;

struct OutputPipe {
  OutputPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_end = fs::UniqueFd(fds[0]);
    write_end = fs::UniqueFd(fds[1]);
  }
  void write(std::string_view bytes) const { ASSERT_TRUE(write_all(write_end.get(), bytes).has_value()); }
  fs::UniqueFd read_end;
  fs::UniqueFd write_end;
};

// Routes `output` to its end with `parser`, and answers the variant indexes
// of the events it decoded, in order (the screen sees every one).
std::vector<std::size_t> routed_kinds(fs::UniqueFd output, StreamParser parser,
                                      std::size_t max_line_bytes = rpc::kMaxAgentLineBytes) {
  auto runtime = rt::Runtime::start(2);
  std::vector<std::size_t> kinds;
  StreamEventScreen screen;
  screen.applies = [&kinds](const RawStreamEvent& event) {
    kinds.push_back(event.index());
    return false;
  };
  router_testing::RouterHarness harness(/*with_state=*/false);
  testing::block_on(runtime->executor(),
                    route_stream_output(std::move(output), std::move(parser), std::move(*harness.router),
                                        std::move(screen), max_line_bytes));
  return kinds;
}

std::string text_delta(const std::string& text) {
  return R"({"type":"content_block_delta","delta":{"type":"text_delta","text":")" + text + "\"}}";
}

// Blank lines leave no trace, a last line without a line feed counts, white
// space and a carriage return are trimmed, and the raw stream log holds the
// trimmed lines with one line feed each. Bytes that are not UTF-8 make their
// line unparseable, not the end of reading: the lines after it still arrive.
TEST(StreamRoutingTaskTest, ReadsLinesInOrderTrimmedAndSkipsWhatDoesNotParse) {
  {
    log::testing::CaptureLogs logs(log::Level::kDebug);
    qz::testing::ScopedTempDir dir;
    auto raw_log = fs::open_for_append(dir.path() / "raw.ndjson");
    ASSERT_TRUE(raw_log.has_value());
    OutputPipe pipe;
    pipe.write("  {\"type\":\"system\"}\t\r\n\n \xC2\xA0\n{\"type\":\"result\"}");
    pipe.write_end.reset();
    EXPECT_THAT(routed_kinds(std::move(pipe.read_end), StreamParser(std::move(*raw_log), {})), ElementsAre(0U, 5U));
    EXPECT_EQ(qz::testing::read_text_file(dir.path() / "raw.ndjson"), "{\"type\":\"system\"}\n{\"type\":\"result\"}\n");
    EXPECT_EQ(logs.messages().back(),
              std::string("Message router: output ended for session ") + router_testing::kSession);
  }
  {
    log::testing::CaptureLogs logs(log::Level::kWarn);
    OutputPipe pipe;
    pipe.write("{\"type\":\"user\"}\n{\"type\":\"system\",\"cwd\":\"\xFF\xFE\"}\n{\"type\":\"result\"}\n");
    pipe.write_end.reset();
    std::vector<std::string> diagnostics;
    StreamParser parser({}, [&](std::string text) { diagnostics.push_back(std::move(text)); });
    EXPECT_THAT(routed_kinds(std::move(pipe.read_end), std::move(parser)), ElementsAre(11U, 5U));
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_TRUE(logs.contains(log::Level::kWarn, "Failed to parse NDJSON line: stream output line is not valid UTF-8"));
    EXPECT_FALSE(logs.contains(log::Level::kWarn, "read error"));
  }
}

// A line over the limit is dropped as it arrives and counts as unparseable;
// the lines after it still arrive, and the first such line is told once,
// also after valid events (output was lost), while a process that already
// had its diagnostic gets no second one.
TEST(StreamRoutingTaskTest, OverLongLinesAreSkippedAndToldOnce) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  const std::string over(5000, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::size_t> events;
    std::vector<std::string> diagnostics;
  };
  const std::string start =
      "5 consecutive un-parseable lines from the CLI before any valid event. First offending line: e";
  const Case cases[] = {
      {"after a valid event",
       {"{\"type\":\"user\"}", over, "{\"type\":\"result\"}", over + over, "{\"type\":\"result\"}"},
       {11U, 5U, 5U},
       {"an output line longer than 4096 bytes was skipped"}},
      {"after the start diagnostic", {"a", "b", "c", "d", "e", over, "{\"type\":\"result\"}"}, {5U}, {start}},
      {"as the fifth failure",
       {"a", "b", "c", "d", over, "f"},
       {},
       {"an output line longer than 4096 bytes was skipped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputPipe pipe;
    std::thread writer([&] {
      for (const auto& line : c.lines) pipe.write(line + "\n");
      pipe.write_end.reset();
    });
    std::vector<std::string> diagnostics;
    StreamParser parser({}, [&](std::string text) { diagnostics.push_back(std::move(text)); });
    EXPECT_EQ(routed_kinds(std::move(pipe.read_end), std::move(parser), 4096), c.events);
    writer.join();
    EXPECT_EQ(diagnostics, c.diagnostics);
  }
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "stream output line is longer than 4096 bytes"));
}

// The events of every line one read completed reach the interface together,
// in line order; an over-long line among them sends what came before it
// first, then its diagnostic, then the rest as the next batch. A quiet pipe
// is waited on: what comes later is its own batch.
TEST(StreamRoutingTaskTest, EachReadsEventsReachTheInterfaceAsOneBatch) {
  auto runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  auto deliveries = std::make_shared<qz::testing::DeliveryBatches>();
  app.set_event_sink(deliveries);
  OutputPipe pipe;
  std::vector<std::string> seen;  // the diagnostic, with how many deliveries came before it
  StreamParser parser({}, [&](std::string text) {
    seen.push_back(std::to_string(deliveries->deliveries().size()) + " before: " + text);
  });
  std::promise<void> ended;
  auto task_end = ended.get_future();
  boost::asio::co_spawn(boost::asio::make_strand(runtime->executor()),
                        route_stream_output(std::move(pipe.read_end), std::move(parser),
                                            MessageRouter(app, router_testing::kSession), {}, 4096),
                        [&](std::exception_ptr) { ended.set_value(); });
  // One write, so one read takes it whole.
  pipe.write(text_delta("a") + "\n\n" + text_delta("b") + "\nnot json\n" + text_delta("c") + "\n" +
             std::string(5000, 'x') + "\n" + text_delta("d") + "\n");
  ASSERT_TRUE(deliveries->wait_for_events(4));
  pipe.write(text_delta("e") + "\n");
  ASSERT_TRUE(deliveries->wait_for_events(5));
  pipe.write_end.reset();
  ASSERT_EQ(task_end.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  const auto calls = deliveries->deliveries();
  ASSERT_EQ(calls.size(), 3U);
  const auto text = [](const char* t) { return ::testing::HasSubstr(fmt::format(R"("text":"{}")", t)); };
  EXPECT_THAT(calls[0], ElementsAre(text("a"), text("b"), text("c")));
  EXPECT_THAT(calls[1], ElementsAre(text("d")));
  EXPECT_THAT(calls[2], ElementsAre(text("e")));
  EXPECT_THAT(seen, ElementsAre("1 before: an output line longer than 4096 bytes was skipped"));
}

// An interface that takes its time holds the reads back: while the first
// batch is delivered the CLI's writes stop at a full pipe; then every event
// arrives, in order.
TEST(StreamRoutingTaskTest, ASlowInterfaceHoldsThePipe) {
  class HeldDeliveries : public qz::testing::DeliveryBatches {
   public:
    void deliver_batch(std::vector<shell::SinkEvent> events) override {
      if (!entered_once.exchange(true)) {
        entered.set_value();
        release.get_future().wait();
      }
      DeliveryBatches::deliver_batch(std::move(events));
    }
    std::atomic<bool> entered_once{false};
    std::promise<void> entered;
    std::promise<void> release;
  };
  constexpr int kLines = 300;
  auto runtime = rt::Runtime::start(2);
  shell::ApplicationHandle app;
  auto deliveries = std::make_shared<HeldDeliveries>();
  app.set_event_sink(deliveries);
  OutputPipe pipe;
  ASSERT_EQ(::fcntl(pipe.write_end.get(), F_SETFL, O_NONBLOCK), 0);
  std::promise<void> ended;
  auto task_end = ended.get_future();
  boost::asio::co_spawn(
      boost::asio::make_strand(runtime->executor()),
      route_stream_output(std::move(pipe.read_end), StreamParser(), MessageRouter(app, router_testing::kSession)),
      [&](std::exception_ptr) { ended.set_value(); });

  pipe.write(text_delta("0") + "\n");
  deliveries->entered.get_future().wait();
  std::string output;
  for (int i = 1; i < kLines; ++i) output += text_delta(std::to_string(i) + std::string(1000, 'p')) + "\n";
  std::size_t written = 0;
  bool pipe_full = false;
  for (int attempt = 0; attempt < 2000 && !pipe_full && written < output.size(); ++attempt) {
    const ssize_t got = ::write(pipe.write_end.get(), output.data() + written, output.size() - written);
    if (got > 0) written += static_cast<std::size_t>(got);
    if (got < 0 && errno == EAGAIN) pipe_full = true;
  }
  EXPECT_TRUE(pipe_full);
  EXPECT_LT(written, output.size());

  deliveries->release.set_value();
  ASSERT_EQ(::fcntl(pipe.write_end.get(), F_SETFL, 0), 0);
  pipe.write(std::string_view(output).substr(written));
  pipe.write_end.reset();
  ASSERT_EQ(task_end.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  std::vector<std::string> texts;
  for (const auto& call : deliveries->deliveries()) {
    for (const auto& payload : call) {
      const auto at = payload.find(R"("text":")");
      ASSERT_NE(at, std::string::npos) << payload;
      texts.push_back(payload.substr(at + 8, payload.find_first_of("p\"", at + 8) - at - 8));
    }
  }
  ASSERT_EQ(texts.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(texts[i], std::to_string(i));
}

// The whole path as a session runs it: a child process writes the captured
// turn into a pipe, the task parses and routes it, and the interface sees
// the same events in the same order.
TEST(StreamRoutingTaskTest, ChildOutputThroughTheTask) {
  const char* source = std::getenv("QZ_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string command = std::string("cat '") + source + "/tests/fixtures/claude_stream/tool_turn.jsonl'";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  auto runtime = rt::Runtime::start(2);
  router_testing::RouterHarness harness(/*with_state=*/false);
  testing::block_on(runtime->executor(), route_stream_output(fs::UniqueFd(::dup(::fileno(child))), StreamParser(),
                                                             std::move(*harness.router)));
  EXPECT_EQ(::pclose(child), 0);
  EXPECT_EQ(harness.events(), router_testing::fixture_lines("tool_turn.events"));
}

}  // namespace
}  // namespace qz::agents::claude_code
