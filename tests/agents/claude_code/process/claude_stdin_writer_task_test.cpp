#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "agents/claude_code/process/claude_io_tasks.hpp"
#include "agents/rpc/line_reader.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"

namespace qz::agents::claude_code {
namespace {

using namespace std::chrono_literals;

struct TaskPipe {
  TaskPipe() {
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

// Starts the writer task; the future is ready once it has ended.
std::future<void> start_writer(rt::Runtime& runtime, fs::UniqueFd fd, StdinLineReceiver lines) {
  auto ended = std::make_shared<std::promise<void>>();
  auto future = ended->get_future();
  boost::asio::co_spawn(boost::asio::make_strand(runtime.executor()), write_claude_stdin(std::move(fd), std::move(lines)),
                        [ended](std::exception_ptr) { ended->set_value(); });
  return future;
}

// As the writer thread does: an idle task lets the sender write a prompt's
// line itself; a line too long for one atomic write and the lines behind it
// wait for room in the pipe, in order; once every sender is gone the task
// closes the pipe.
TEST(ClaudeStdinWriterTaskTest, AnIdleTaskLetsTheSenderWriteAndKeepsTheOrder) {
  auto runtime = rt::Runtime::start(1);
  TaskPipe pipe;
  auto [sender, receiver] = make_stdin_line_channel();
  auto ended = start_writer(*runtime, std::move(pipe.write_end), std::move(receiver));

  bool written_by_sender = false;
  rpc::LineReader reader(pipe.read_end.get());
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  for (int attempt = 0; !written_by_sender && std::chrono::steady_clock::now() < give_up; ++attempt) {
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(sender.send("{\"type\":\"user\",\"n\":" + std::to_string(attempt) + "}\n"));
    written_by_sender = pipe.readable_now();
    auto line = reader.next();
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(line->text, "{\"type\":\"user\",\"n\":" + std::to_string(attempt) + "}");
  }
  EXPECT_TRUE(written_by_sender);

  // Far more than the pipe holds, so the task waits for room between them.
  const std::string long_line = std::string(300000, 'x') + "\n";
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send(i % 2 == 1 ? long_line : "short " + std::to_string(i) + "\n"));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(reader.next()->text, "short 0");
  EXPECT_EQ(reader.next()->text + "\n", long_line);
  EXPECT_EQ(reader.next()->text, "short 2");
  EXPECT_EQ(reader.next()->text + "\n", long_line);

  { auto last_sender = std::move(sender); }
  EXPECT_EQ(ended.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(reader.next().has_value());
}

// A line to an agent that is gone ends the task on the failed write, with no
// signal to the process; later sends fail. A queue closed from outside (the
// process ended) ends it too.
TEST(ClaudeStdinWriterTaskTest, ABrokenPipeOrAClosedQueueEndsTheTask) {
  auto runtime = rt::Runtime::start(1);
  {
    log::testing::CaptureLogs logs;
    TaskPipe pipe;
    pipe.read_end.reset();
    auto [sender, receiver] = make_stdin_line_channel();
    auto ended = start_writer(*runtime, std::move(pipe.write_end), std::move(receiver));
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(sender.send("{\"type\":\"user\"}\n"));
    EXPECT_TRUE(logs.wait_for(log::Level::kWarn, "Failed to write to stdin", 30s));
    EXPECT_EQ(ended.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(sender.send("{\"type\":\"user\"}\n"));
  }
  {
    TaskPipe pipe;
    auto [sender, receiver] = make_stdin_line_channel();
    auto ended = start_writer(*runtime, std::move(pipe.write_end), std::move(receiver));
    std::this_thread::sleep_for(20ms);
    sender.closer().close();
    EXPECT_EQ(ended.wait_for(30s), std::future_status::ready);
    rpc::LineReader reader(pipe.read_end.get());
    EXPECT_FALSE(reader.next().has_value());
  }
}

}  // namespace
}  // namespace qz::agents::claude_code
