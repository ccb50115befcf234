#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "agents/claude_code/process/claude_io_tasks.hpp"
#include "agents/rpc/line_reader.hpp"
#include "core/log/capture_logs.hpp"

namespace qz::agents::claude_code {
namespace {

using namespace std::chrono_literals;

struct StdinPipe {
  StdinPipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    read_end = fs::UniqueFd(ends[0]);
    write_end = fs::UniqueFd(ends[1]);
  }
  [[nodiscard]] bool readable_now() const {
    pollfd ready{read_end.get(), POLLIN, 0};
    return ::poll(&ready, 1, 0) == 1;
  }
  fs::UniqueFd read_end;
  fs::UniqueFd write_end;
};

// While the writer idles, a prompt's line is in the pipe by the time send()
// returns: the sender wrote it, the writer thread was never woken for it.
// A line too long for one atomic pipe write, and the lines sent while the
// pipe is full, still go through the writer, in order.
TEST(ClaudeStdinWriterTest, AnIdleWriterLetsTheSenderWriteAndKeepsTheOrder) {
  StdinPipe pipe;
  auto [sender, receiver] = make_stdin_line_channel();
  std::thread writer(run_stdin_writer, std::move(pipe.write_end), std::move(receiver));

  // Nothing tells when the writer has parked: a few tries, a moment apart.
  bool written_by_sender = false;
  rpc::LineReader reader(pipe.read_end.get());
  for (int attempt = 0; attempt < 10 && !written_by_sender; ++attempt) {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(sender.send("{\"type\":\"user\",\"n\":" + std::to_string(attempt) + "}\n"));
    written_by_sender = pipe.readable_now();
    auto line = reader.next();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, "{\"type\":\"user\",\"n\":" + std::to_string(attempt) + "}");
  }
  EXPECT_TRUE(written_by_sender);

  const std::string long_line = std::string(70000, 'x') + "\n";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(i == 1 ? long_line : "short " + std::to_string(i) + "\n"));
  EXPECT_EQ(reader.next()->text, "short 0");
  EXPECT_EQ(reader.next()->text + "\n", long_line);
  EXPECT_EQ(reader.next()->text, "short 2");

  { auto last_sender = std::move(sender); }
  writer.join();
  EXPECT_FALSE(reader.next().has_value());
}

// A line the sender cannot write (the agent is gone) is left to the writer,
// which ends on the failed write; no signal reaches the process.
TEST(ClaudeStdinWriterTest, ABrokenPipeEndsTheWriterNotTheProcess) {
  log::testing::CaptureLogs logs;
  StdinPipe pipe;
  pipe.read_end.reset();
  auto [sender, receiver] = make_stdin_line_channel();
  std::thread writer(run_stdin_writer, std::move(pipe.write_end), std::move(receiver));
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(sender.send("{\"type\":\"user\"}\n"));
  EXPECT_TRUE(logs.wait_for(log::Level::kWarn, "Failed to write to stdin", 5s));
  writer.join();
  EXPECT_FALSE(sender.send("{\"type\":\"user\"}\n"));
}

}  // namespace
}  // namespace qz::agents::claude_code
