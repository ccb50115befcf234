#include "agents/rpc/rpc_pumps.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "agents/rpc/line_reader.hpp"
#include "core/runtime/runtime.hpp"
#include "core/sync/guarded.hpp"
#include "support/block_on.hpp"
#include "core/log/capture_logs.hpp"
#include "core/utf8.hpp"
#include "utils/redaction.hpp"

namespace qz::agents::rpc {
namespace {

using namespace std::chrono_literals;

struct WriterPipe {
  WriterPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end = fs::UniqueFd(ends[0]);
    write_end = fs::UniqueFd(ends[1]);
  }
  fs::UniqueFd read_end;
  fs::UniqueFd write_end;
};

RpcPumpOptions writer_options(WireRecorder wire = {}) {
  RpcPumpOptions options;
  options.log_target = "test";
  options.label = "w";
  options.wire = std::move(wire);
  options.write_from_sender = true;
  return options;
}

// Starts the writer task; the future is ready once it has ended.
std::future<void> start_writer(rt::Runtime& runtime, const RpcPumpOptions& options, fs::UniqueFd fd,
                               agents::StdinLineReceiver lines) {
  auto ended = std::make_shared<std::promise<void>>();
  auto future = ended->get_future();
  boost::asio::co_spawn(
      boost::asio::make_strand(runtime.executor()),
      write_rpc_stdin(std::make_shared<const RpcPumpOptions>(options), std::move(fd), std::move(lines)),
      [ended](std::exception_ptr) { ended->set_value(); });
  return future;
}

// "{sender} {seq} {padding}": every 40th line is longer than a pipe's atomic
// write, so it always goes through the writer.
std::string numbered_line(int sender, int seq) {
  const std::size_t padding = seq % 40 == 39 ? 5000 : 60;
  return fmt::format("{} {} {}\n", sender, seq, std::string(padding, 'p'));
}

// A sender writing to a pipe whose reader is gone gets no signal: the line
// goes to the writer, which ends on the failed write; later sends fail.
TEST(RpcPumpsTest, ABrokenPipeEndsTheWriterNotTheProcess) {
  auto runtime = rt::Runtime::start(1);
  log::testing::CaptureLogs logs;
  WriterPipe pipe;
  pipe.read_end.reset();
  auto [sender, receiver] = agents::make_stdin_line_channel();
  auto ended = start_writer(*runtime, writer_options(), std::move(pipe.write_end), std::move(receiver));
  // Nothing tells when the writer has parked: give it a moment, so this send
  // almost always takes the sender's own path (the test holds either way).
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(sender.send("{\"method\":\"x\"}\n"));
  EXPECT_TRUE(logs.wait_for(log::Level::kDebug, "[w] stdin write failed — child exited", 30s));
  EXPECT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(sender.send("{\"method\":\"y\"}\n"));
}

// An undecodable line is quoted in the warning redacted and cut to 512
// characters: a key it carries never reaches the log.
TEST(RpcPumpsTest, AnUndecodableLineIsLoggedRedactedAndCut) {
  auto runtime = rt::Runtime::start(1);
  log::testing::CaptureLogs logs(log::Level::kWarn);
  WriterPipe pipe;
  const std::string key = "sk-proj-" + std::string(40, 'A');
  const std::string line = "not json api_key=" + key + " " + std::string(2000, 'x') + "\n";
  ASSERT_EQ(::write(pipe.write_end.get(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  pipe.write_end.reset();
  auto [sender, receiver] = agents::make_stdin_line_channel();
  auto client = RpcClient::create(std::move(sender), nullptr, nullptr);
  qz::testing::block_on(runtime->executor(), read_rpc_stdout(std::make_shared<const RpcPumpOptions>(writer_options()),
                                                             std::move(pipe.read_end), client));
  const auto messages = logs.messages();
  ASSERT_EQ(messages.size(), 1U);
  const auto& message = messages.front();
  EXPECT_TRUE(message.starts_with("[w] parse error: invalid JSON: ")) << message;
  EXPECT_EQ(message.find(key), std::string::npos);
  EXPECT_NE(message.find("[REDACTED]"), std::string::npos);
  const auto quoted = message.substr(message.find("(line: ") + 7);
  EXPECT_EQ(quoted, cut_with_ellipsis(utils::redact_secrets_in_text(line.substr(0, line.size() - 1)), 512) + ")");
  EXPECT_EQ(utf8_char_count(quoted), 514U);
}

// Four threads send while nobody reads the pipe, far more than it holds:
// every send returns at once (the full pipe sends lines to the writer, which
// waits for room), and the reader later gets every line whole, each sender's
// lines in the order sent. With a wire log the writer writes every line and
// records them in the order they reach the pipe; once the last sender is
// gone the task closes the pipe.
TEST(RpcPumpsTest, TheWriterTaskKeepsTheOrderWithAndWithoutAWireLog) {
  auto runtime = rt::Runtime::start(2);
  constexpr int kSenders = 4;
  constexpr int kLinesEach = 400;
  for (const bool with_wire : {false, true}) {
    SCOPED_TRACE(with_wire ? "wire log" : "no wire log");
    WriterPipe pipe;
    auto recorded = std::make_shared<sync::Guarded<std::string>>();
    WireRecorder wire;
    if (with_wire) {
      wire = [recorded](std::string_view direction, std::string_view line) {
        if (direction == "send") *recorded->lock() += line;
      };
    }
    auto channel = agents::make_stdin_line_channel();
    auto writer_end =
        start_writer(*runtime, writer_options(wire), std::move(pipe.write_end), std::move(channel.second));
    const auto& sender = channel.first;
    auto all_sent = std::async(std::launch::async, [&] {
      std::vector<std::thread> senders;
      for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
          for (int seq = 0; seq < kLinesEach; ++seq) ASSERT_TRUE(sender.send(numbered_line(s, seq)));
        });
      }
      for (auto& thread : senders) thread.join();
    });
    EXPECT_EQ(all_sent.wait_for(20s), std::future_status::ready);
    std::string received;
    std::map<int, int> next_seq;
    LineReader reader(pipe.read_end.get());
    for (int count = 0; count < kSenders * kLinesEach; ++count) {
      auto line = reader.next();
      ASSERT_TRUE(line.has_value());
      received += line->text + "\n";
      int s = -1;
      int seq = -1;
      ASSERT_EQ(std::sscanf(line->text.c_str(), "%d %d", &s, &seq), 2) << line->text.substr(0, 40);
      ASSERT_EQ(line->text + "\n", numbered_line(s, seq));
      EXPECT_EQ(seq, next_seq[s]++);
    }
    all_sent.get();
    { auto last_sender = std::move(channel.first); }
    EXPECT_EQ(writer_end.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(reader.next().has_value());
    EXPECT_EQ(reader.end(), LineEnd::kEndOfStream);
    if (with_wire) {
      EXPECT_EQ(*recorded->lock(), received);
    }
  }
}

// The stderr reader as a task keeps the newest lines, each recorded on the
// wire log, and ends with the stream.
TEST(RpcPumpsTest, TheStderrTaskKeepsTheNewestLines) {
  auto runtime = rt::Runtime::start(1);
  WriterPipe pipe;
  std::vector<std::string> recorded;
  auto options = writer_options([&recorded](std::string_view direction, std::string_view line) {
    if (direction == "stderr") recorded.emplace_back(line);
  });
  options.stderr_tail_lines = 2;
  const std::string written = "one\n\ntwo\nthree";
  ASSERT_EQ(::write(pipe.write_end.get(), written.data(), written.size()), static_cast<ssize_t>(written.size()));
  pipe.write_end.reset();
  auto tail = agents::make_stderr_tail();
  qz::testing::block_on(runtime->executor(), read_rpc_stderr(std::make_shared<const RpcPumpOptions>(std::move(options)),
                                                             std::move(pipe.read_end), tail));
  EXPECT_EQ(recorded, (std::vector<std::string>{"one", "", "two", "three"}));
  EXPECT_EQ(agents::stderr_tail_text(tail), std::optional<std::string>("two\nthree"));
}

}  // namespace
}  // namespace qz::agents::rpc
