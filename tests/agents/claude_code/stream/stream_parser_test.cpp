#include "agents/claude_code/stream/stream_parser.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/log/capture_logs.hpp"
#include "platform/fs/safe_open.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::agents::claude_code {
namespace {

using ::testing::ElementsAre;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    close_write();
    if (fds[0] >= 0) ::close(fds[0]);
  }
  void write(std::string_view bytes) const { ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
  void close_write() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// The variant indexes of what the receiver holds, in order.
std::vector<std::size_t> drain(StreamEventReceiver& receiver) {
  std::vector<std::size_t> kinds;
  while (auto event = receiver.receive()) kinds.push_back(event->index());
  return kinds;
}

// Blank lines leave no trace, a last line without a line feed counts, white
// space and a carriage return are trimmed, and the raw stream log holds the
// trimmed lines with one line feed each.
TEST(StreamParserTest, ReadsLinesInOrderAndLogsThemTrimmed) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  qz::testing::ScopedTempDir dir;
  auto raw_log = fs::open_for_append(dir.path() / "raw.ndjson");
  ASSERT_TRUE(raw_log.has_value());
  Pipe pipe;
  pipe.write("  {\"type\":\"system\"}\t\r\n\n \xC2\xA0\n{\"type\":\"result\"}");
  pipe.close_write();
  auto [sender, receiver] = make_stream_event_channel();
  run_stream_parser(pipe.fds[0], std::move(sender), StreamParser(std::move(*raw_log), {}));
  EXPECT_THAT(drain(receiver), ElementsAre(0U, 5U));
  EXPECT_EQ(qz::testing::read_text_file(dir.path() / "raw.ndjson"), "{\"type\":\"system\"}\n{\"type\":\"result\"}\n");
  EXPECT_TRUE(logs.contains(log::Level::kDebug, "Stream parser: stdout closed"));
}

// One diagnostic, and only when the first five non-blank lines all fail: the
// count is 5 and the fifth offending line is quoted.
TEST(StreamParserTest, DiagnosticOnlyForAnUnparseableStart) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> diagnostics;
  };
  const std::string prefix = "5 consecutive un-parseable lines from the CLI before any valid event. First offending line: ";
  const Case cases[] = {
      {"five plain lines, then more", {"a", "", "b", "c", "{\"x\":1}", "e", "f", "g"}, {prefix + "e"}},
      {"a valid event first", {"{\"type\":\"user\"}", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, {}},
      {"an unknown event counts as valid", {"a", "b", "c", "d", "{\"type\":\"new_kind\"}", "e", "f", "g", "h", "i"}, {}},
      {"a wrapper whose inner event fails is valid",
       {"a", "b", "c", "d", R"({"type":"stream_event","event":{"type":"content_block_stop","index":"x"}})", "e", "f",
        "g", "h"},
       {}},
      {"undecodable lines count like unparseable ones",
       {"{\"type\":5}", "{}", "[]", "{\"type\":\"assistant\"}", "{\"type\":\"result\",\"num_turns\":-1}"},
       {prefix + "{\"type\":\"result\",\"num_turns\":-1}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    StreamParser parser({}, [&](std::string text) { sent.push_back(std::move(text)); });
    for (const auto& line : c.lines) (void)parser.handle_line(line);
    EXPECT_EQ(sent, c.diagnostics);
  }
  StreamParser without_channel;
  for (int i = 0; i < 7; ++i) EXPECT_FALSE(without_channel.handle_line("nope"));
  EXPECT_EQ(without_channel.consecutive_failures(), 7U);
}

// The quoted line is cut after 200 bytes, never inside a character.
TEST(StreamParserTest, DiagnosticCutsLongLinesOnACharacterBoundary) {
  const std::string prefix = "5 consecutive un-parseable lines from the CLI before any valid event. First offending line: ";
  EXPECT_EQ(unparseable_start_diagnostic(5, std::string(200, 'x')), prefix + std::string(200, 'x'));
  EXPECT_EQ(unparseable_start_diagnostic(5, std::string(300, 'x')), prefix + std::string(200, 'x') + "\xE2\x80\xA6");
  // A three-byte character over bytes 199 to 201 is left out whole.
  const std::string straddling = std::string(198, 'x') + "\xE2\x82\xAC" + "tail";
  EXPECT_EQ(unparseable_start_diagnostic(5, straddling), prefix + std::string(198, 'x') + "\xE2\x80\xA6");
}

// Bytes that are not UTF-8 make the line unparseable, not the end of reading:
// the lines after it still arrive.
TEST(StreamParserTest, NonUtf8LineIsSkippedAndReadingGoesOn) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  Pipe pipe;
  pipe.write("{\"type\":\"user\"}\n{\"type\":\"system\",\"cwd\":\"\xFF\xFE\"}\n{\"type\":\"result\"}\n");
  pipe.close_write();
  auto [sender, receiver] = make_stream_event_channel();
  std::vector<std::string> diagnostics;
  run_stream_parser(pipe.fds[0], std::move(sender), StreamParser({}, [&](std::string t) { diagnostics.push_back(t); }));
  EXPECT_THAT(drain(receiver), ElementsAre(11U, 5U));
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "Failed to parse NDJSON line: stream output line is not valid UTF-8"));
  EXPECT_FALSE(logs.contains(log::Level::kWarn, "read error"));
}

// A line over the limit is dropped as it arrives and counts as unparseable;
// the lines after it still arrive, and the first such line is told once,
// also after valid events (output was lost), while a process that already
// had its diagnostic gets no second one.
TEST(StreamParserTest, OverLongLinesAreSkippedAndToldOnce) {
  log::testing::CaptureLogs logs(log::Level::kWarn);
  const std::string over(5000, 'x');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::size_t> events;
    std::vector<std::string> diagnostics;
  };
  const std::string start = "5 consecutive un-parseable lines from the CLI before any valid event. First offending line: e";
  const Case cases[] = {
      {"after a valid event",
       {"{\"type\":\"user\"}", over, "{\"type\":\"result\"}", over + over, "{\"type\":\"result\"}"},
       {11U, 5U, 5U},
       {"an output line longer than 4096 bytes was skipped"}},
      {"after the start diagnostic", {"a", "b", "c", "d", "e", over, "{\"type\":\"result\"}"}, {5U}, {start}},
      {"as the fifth failure", {"a", "b", "c", "d", over, "f"}, {}, {"an output line longer than 4096 bytes was skipped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    std::thread writer([&] {
      for (const auto& line : c.lines) pipe.write(line + "\n");
      pipe.close_write();
    });
    auto [sender, receiver] = make_stream_event_channel();
    std::vector<std::string> diagnostics;
    run_stream_parser(pipe.fds[0], std::move(sender),
                      StreamParser({}, [&](std::string text) { diagnostics.push_back(std::move(text)); }), 4096);
    writer.join();
    EXPECT_EQ(drain(receiver), c.events);
    EXPECT_EQ(diagnostics, c.diagnostics);
  }
  EXPECT_TRUE(logs.contains(log::Level::kWarn, "stream output line is longer than 4096 bytes"));
  StreamParser counting;
  counting.handle_over_long_line(4096);
  EXPECT_EQ(counting.consecutive_failures(), 1U);
}

std::size_t unread_bytes(int fd) {
  int count = 0;
  EXPECT_EQ(::ioctl(fd, FIONREAD, &count), 0);
  return static_cast<std::size_t>(count);
}

// A full channel stops the reads: the CLI's output waits in the pipe until
// the router takes events, then everything arrives in order.
TEST(StreamParserTest, FullChannelHoldsTheReaderBack) {
  constexpr int kLines = 200;
  const std::string padding(1000, 'p');
  Pipe pipe;
  auto channel = make_stream_event_channel(4);
  auto& receiver = channel.second;
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) {
      pipe.write(fmt::format(R"({{"type":"content_block_stop","index":{},"pad":"{}"}})", i, padding) + "\n");
    }
    pipe.close_write();
  });
  std::thread reader([&, events = std::move(channel.first)]() mutable {
    run_stream_parser(pipe.fds[0], std::move(events), StreamParser());
  });
  while (receiver.queued() < 4) std::this_thread::yield();
  // The channel is full; the pipe (64 KiB) fills behind it and stays full.
  while (unread_bytes(pipe.fds[0]) < 32 * 1024) std::this_thread::yield();
  EXPECT_EQ(receiver.queued(), 4U);
  std::vector<std::uint32_t> indexes;
  while (auto event = receiver.receive()) {
    indexes.push_back(*std::get<stream_event::ContentBlockStop>(*event).index);
  }
  writer.join();
  reader.join();
  ASSERT_EQ(indexes.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) EXPECT_EQ(indexes[i], static_cast<std::uint32_t>(i));
}

// Without a receiver the parser stops at the next event it tries to send.
TEST(StreamParserTest, StopsWhenTheRouterIsGone) {
  log::testing::CaptureLogs logs(log::Level::kDebug);
  Pipe pipe;
  pipe.write("{\"type\":\"user\"}\n{\"type\":\"user\"}\n");
  auto [sender, receiver] = make_stream_event_channel();
  { auto gone = std::move(receiver); }
  run_stream_parser(pipe.fds[0], std::move(sender), StreamParser());
  EXPECT_TRUE(logs.contains(log::Level::kDebug, "Stream parser: receiver dropped, stopping"));
  // The write end is still open: a parser that read on would never return.
  EXPECT_FALSE(logs.contains(log::Level::kDebug, "stdout closed"));
}

}  // namespace
}  // namespace qz::agents::claude_code

namespace qz::agents::claude_code {
namespace {

// A non-blocking pipe that is empty for a while is waited on, not taken for
// a read error.
TEST(StreamParserTest, WaitsOnANonBlockingPipe) {
  Pipe pipe;
  ASSERT_EQ(::fcntl(pipe.fds[0], F_SETFL, O_NONBLOCK), 0);
  auto [sender, receiver] = make_stream_event_channel();
  std::thread reader([fd = pipe.fds[0], events = std::move(sender)]() mutable {
    run_stream_parser(fd, std::move(events), StreamParser());
  });
  pipe.write("{\"type\":\"user\"}\n");
  ASSERT_TRUE(receiver.receive().has_value());  // the reader is now waiting on the empty pipe
  pipe.write("{\"type\":\"result\"}\n");
  pipe.close_write();
  EXPECT_THAT(drain(receiver), ElementsAre(5U));
  reader.join();
}

}  // namespace
}  // namespace qz::agents::claude_code

namespace qz::agents::claude_code {
namespace {

// The events of every line one read completed go on together, in line order;
// an over-long line among them sends what came before it first, then its
// diagnostic, then the rest as the next batch.
TEST(StreamParserTest, EachReadsLinesGoOnAsOneBatch) {
  const std::string over(5000, 'x');
  Pipe pipe;
  // One write, so one read takes it whole.
  pipe.write("{\"type\":\"user\"}\n\n{\"type\":\"result\"}\nnot json\n{\"type\":\"user\"}\n" + over +
             "\n{\"type\":\"result\"}\n");
  pipe.close_write();
  std::vector<std::string> seen;  // the batches and the diagnostic, in order
  StreamParser parser({}, [&](std::string text) { seen.push_back("told: " + text); });
  read_stream_events(
      pipe.fds[0], parser,
      [&](std::vector<RawStreamEvent>& batch) {
        std::string kinds = "batch:";
        for (const auto& event : batch) kinds += " " + std::to_string(event.index());
        seen.push_back(kinds);
        return true;
      },
      4096);
  EXPECT_THAT(seen, ElementsAre("batch: 11 5 11", "told: an output line longer than 4096 bytes was skipped",
                                "batch: 5"));
}

// A batch takes room one event at a time: the channel never holds more than
// its capacity, the sender waits for room, and the receiver takes everything
// waiting at once, in order. Without a receiver a batch fails.
TEST(StreamParserTest, ChannelBatchesKeepTheBoundAndTheOrder) {
  auto [sender, receiver] = make_stream_event_channel(3);
  StreamParser parser;
  std::vector<RawStreamEvent> batch;
  for (int i = 0; i < 7; ++i) {
    auto event = parser.handle_line(fmt::format(R"({{"type":"content_block_stop","index":{}}})", i));
    ASSERT_TRUE(event);
    batch.push_back(std::move(*event));
  }
  std::thread sending([&, events = std::move(sender)]() mutable { EXPECT_TRUE(events.send_batch(batch)); });
  std::vector<std::uint32_t> indexes;
  std::vector<RawStreamEvent> taken;
  while (receiver.receive_batch(taken)) {
    EXPECT_LE(taken.size(), 3U);
    for (const auto& event : taken) indexes.push_back(*std::get<stream_event::ContentBlockStop>(event).index);
  }
  sending.join();
  EXPECT_THAT(indexes, ElementsAre(0U, 1U, 2U, 3U, 4U, 5U, 6U));
  EXPECT_TRUE(batch.empty());
  EXPECT_TRUE(taken.empty());

  auto [orphan, gone] = make_stream_event_channel(3);
  { auto dropped = std::move(gone); }
  std::vector<RawStreamEvent> late;
  late.push_back(*parser.handle_line(R"({"type":"result"})"));
  EXPECT_FALSE(orphan.send_batch(late));
}

}  // namespace
}  // namespace qz::agents::claude_code
