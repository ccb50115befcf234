#include "agents/rpc/async_line_reader.hpp"

#include <gtest/gtest.h>

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "core/runtime/runtime.hpp"
#include "core/write_all.hpp"
#include "support/block_on.hpp"

namespace qz::agents::rpc {
namespace {

// The lines of each read() until the end, a line over the limit as
// "<too long>"; the end's reason last.
boost::asio::awaitable<std::vector<std::vector<std::string>>> reads_of(fs::UniqueFd fd, LineRules rules,
                                                                       LineEnd& end) {
  AsyncLineReader reader(co_await boost::asio::this_coro::executor, std::move(fd), rules);
  std::vector<std::vector<std::string>> reads;
  while (co_await reader.read()) {
    std::vector<std::string> lines;
    while (auto line = reader.next_line()) lines.push_back(line->too_long ? "<too long>" : std::string(line->text));
    if (!lines.empty()) reads.push_back(std::move(lines));
  }
  end = reader.end();
  co_return reads;
}

// Each write the reader finds waiting comes as one read of all its lines;
// a line past the limit is skipped over writes, the bytes after the last line
// feed are the last line, and a line that is not UTF-8 ends the stream when
// the rules say so.
TEST(AsyncLineReaderTest, ReadsGiveTheirLinesTogetherUpToTheEnd) {
  auto runtime = rt::Runtime::start(1);
  struct Case {
    const char* name;
    bool end_at_malformed;
    std::vector<std::string> writes;
    std::vector<std::vector<std::string>> reads;
    LineEnd end;
  };
  const Case cases[] = {
      {"lines of one write together", true, {"a\nb\r\nc\n", "d\n"}, {{"a", "b", "c"}, {"d"}}, LineEnd::kEndOfStream},
      {"a long line over writes", true, {"a\n12345", "67890\nb\n", "tail"}, {{"a"}, {"<too long>", "b"}, {"tail"}},
       LineEnd::kEndOfStream},
      {"ill-formed UTF-8 ends", true, {"a\n\xFF\nb\n"}, {{"a"}}, LineEnd::kNotUtf8},
      {"ill-formed UTF-8 kept", false, {"a\n\xFF\nb\n"}, {{"a", "\xFF", "b"}}, LineEnd::kEndOfStream},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    fs::UniqueFd write_end(fds[1]);
    LineEnd end = LineEnd::kReadError;
    std::vector<std::vector<std::string>> reads;
    std::thread reader([&, fd = fds[0]] {
      reads = testing::block_on(runtime->executor(), reads_of(fs::UniqueFd(fd), {8, LongLines::kSkip, c.end_at_malformed}, end));
    });
    for (const auto& bytes : c.writes) {
      ASSERT_TRUE(write_all(write_end.get(), bytes).has_value());
      // The reader has taken each write before the next is made.
      int unread = 1;
      while (::ioctl(write_end.get(), FIONREAD, &unread) == 0 && unread > 0) std::this_thread::yield();
    }
    write_end.reset();
    reader.join();
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(end, c.end);
  }
}

}  // namespace
}  // namespace qz::agents::rpc
