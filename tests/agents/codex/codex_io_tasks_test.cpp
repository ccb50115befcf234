#include "agents/codex/codex_io_tasks.hpp"

#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "agents/rpc/line_reader.hpp"
#include "core/log/capture_logs.hpp"
#include "core/runtime/runtime.hpp"
#include "core/write_all.hpp"
#include "platform/fs/read_file.hpp"
#include "support/block_on.hpp"
#include "support/recorded_events.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::agents::codex {
namespace {

using log::Level;
using qz::testing::ScopedTempDir;

struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    read_end = fs::UniqueFd(fds[0]);
    write_end = fs::UniqueFd(fds[1]);
  }
  fs::UniqueFd read_end;
  fs::UniqueFd write_end;
};

struct Seen {
  std::vector<std::string> methods;
};

// CRLF lines decode like LF lines, an empty line is a logged parse error, a
// last line without a line feed still counts, a line that is not UTF-8 ends
// the reader like the end of output, and the end fails what still waits.
TEST(CodexIoTasksTest, StdoutReaderLines) {
  auto runtime = rt::Runtime::start(1);
  log::testing::CaptureLogs logs;
  Pipe out;
  auto [sender, receiver] = agents::make_stdin_line_channel();
  auto seen = std::make_shared<Seen>();
  auto client = rpc::RpcClient::create(
      std::move(sender), [seen](std::string method, json::Value) { seen->methods.push_back(method); },
      [seen](rpc::RpcRequestId, std::string method, json::Value) { seen->methods.push_back("request " + method); });
  auto waiting = client->start_request("never/answered", json::Value());
  ASSERT_TRUE(waiting.has_value());

  const std::string text = "{\"method\":\"a\"}\r\n\n{\"id\":\"s1\",\"method\":\"b\"}\n{\"method\":\"c\"}";
  ASSERT_TRUE(write_all(out.write_end.get(), text).has_value());
  out.write_end.reset();
  qz::testing::block_on(runtime->executor(), read_codex_stdout("s", nullptr, std::move(out.read_end), client));
  EXPECT_EQ(seen->methods, (std::vector<std::string>{"a", "request b", "c"}));
  EXPECT_TRUE(logs.contains(Level::kWarn, "[codex s] parse error: missing required field: payload (line: )"));
  EXPECT_TRUE(logs.contains(Level::kDebug, "[codex s] stdout EOF — reader task exiting"));
  EXPECT_EQ(client->pending_count(), 0U);

  Pipe bad;
  ASSERT_TRUE(write_all(bad.write_end.get(), "{\"method\":\"x\xFF\"}\n{\"method\":\"after\"}\n").has_value());
  bad.write_end.reset();
  seen->methods.clear();
  qz::testing::block_on(runtime->executor(), read_codex_stdout("s", nullptr, std::move(bad.read_end), client));
  EXPECT_TRUE(seen->methods.empty());
}

// A line over the limit is skipped, not held and not the end: the lines
// after it are decoded, and only the first such line is told.
TEST(CodexIoTasksTest, OverlongLinesAreSkippedAndToldOnce) {
  auto runtime = rt::Runtime::start(1);
  log::testing::CaptureLogs logs(Level::kWarn);
  Pipe out;
  std::thread feeder([fd = std::move(out.write_end)]() mutable {
    (void)write_all(fd.get(), std::string(100, 'x') + "\n{\"method\":\"later\"}\n" + std::string(5000, 'y') +
                                  "\n{\"method\":\"last\"}\n");
  });
  auto [sender, receiver] = agents::make_stdin_line_channel();
  auto seen = std::make_shared<Seen>();
  auto client = rpc::RpcClient::create(
      std::move(sender), [seen](std::string method, json::Value) { seen->methods.push_back(method); }, nullptr);
  int told = 0;
  qz::testing::block_on(runtime->executor(),
                        read_codex_stdout("s", nullptr, std::move(out.read_end), client, [&] { ++told; }, 64));
  feeder.join();
  EXPECT_EQ(seen->methods, (std::vector<std::string>{"later", "last"}));
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(logs.contains(Level::kWarn, "[codex s] parse error: line longer than 64 bytes (skipped)"));
}

// A notice of a skipped line is a process error on the session's chat.
TEST(CodexIoTasksTest, OverlongLineNoticeIsAProcessError) {
  shell::ApplicationHandle app;
  auto events = std::make_shared<qz::testing::RecordedEvents>();
  app.set_event_sink(events);
  emit_codex_over_long_line_notice(app, "s1");
  EXPECT_EQ(events->snapshot(),
            (std::vector<std::string>{
                R"(codex-chat-s1 {"type":"process_error","agent_id":"codex","session_id":"s1","error":"Codex wrote an output line longer than 64 MiB; it was skipped."})"}));
}

// The 41st stderr line pushes out the first.
TEST(CodexIoTasksTest, StderrTailKeepsFortyLines) {
  auto runtime = rt::Runtime::start(1);
  Pipe err;
  std::string text;
  for (int i = 1; i <= 41; ++i) text += "line " + std::to_string(i) + "\n";
  ASSERT_TRUE(write_all(err.write_end.get(), text).has_value());
  err.write_end.reset();
  auto tail = agents::make_stderr_tail();
  qz::testing::block_on(runtime->executor(), read_codex_stderr("s", nullptr, std::move(err.read_end), tail));
  auto lines = tail->lock();
  ASSERT_EQ(lines->size(), 40U);
  EXPECT_EQ(lines->front(), "line 2");
  EXPECT_EQ(lines->back(), "line 41");
}

// A child that is gone ends the writer; queued lines are dropped and later
// requests fail with Closed. Every line that went through is in the wire log.
TEST(CodexIoTasksTest, StdinWriterEndsOnBrokenPipe) {
  auto runtime = rt::Runtime::start(1);
  ScopedTempDir dir;
  auto wire = open_codex_wire_log("s", 1, dir.path());
  ASSERT_NE(wire, nullptr);
  Pipe in;
  auto [sender, receiver] = agents::make_stdin_line_channel();
  auto client = rpc::RpcClient::create(sender, nullptr, nullptr);
  ASSERT_TRUE(client->notify("first", json::Value()).has_value());
  std::string got(64, '\0');
  std::promise<void> ended;
  auto writer_end = ended.get_future();
  boost::asio::co_spawn(boost::asio::make_strand(runtime->executor()),
                        write_codex_stdin("s", wire, std::move(in.write_end), std::move(receiver)),
                        [&ended](std::exception_ptr) { ended.set_value(); });
  const auto n = ::read(in.read_end.get(), got.data(), got.size());
  ASSERT_GT(n, 0);
  got.resize(static_cast<std::size_t>(n));
  EXPECT_EQ(got, "{\"method\":\"first\",\"params\":null}\n");
  in.read_end.reset();
  // Its write fails; the writer then closes the queue.
  ASSERT_TRUE(client->notify("more", json::Value()).has_value());
  ASSERT_EQ(writer_end.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto runtime_free = client->start_request("late", json::Value());
  ASSERT_FALSE(runtime_free.has_value());
  EXPECT_EQ(rpc::display_text(runtime_free.error()), "transport closed before send");
  auto logged = fs::read_file(wire->path());
  ASSERT_TRUE(logged.has_value());
  EXPECT_NE(logged->find(R"("dir":"send","line":"{\"method\":\"first\",\"params\":null}"})"), std::string::npos);
}

}  // namespace
}  // namespace qz::agents::codex
