#include "agents/rpc/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/write_all.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::agents::rpc {
namespace {

// Every line the buffer gives for `chunks`, a line over the limit as
// "<too long>" or "<too long> head".
std::vector<std::string> lines_of(LineRules rules, const std::vector<std::string>& chunks) {
  LineBuffer buffer(rules);
  std::vector<std::string> lines;
  const auto take = [&](const LineView& line) {
    lines.push_back(line.too_long ? "<too long>" + (line.text.empty() ? "" : " " + std::string(line.text))
                                  : std::string(line.text));
  };
  for (const auto& chunk : chunks) {
    buffer.append(chunk);
    while (auto line = buffer.next_line()) take(*line);
  }
  if (auto last = buffer.finish(LineEnd::kEndOfStream)) take(*last);
  return lines;
}

// A line past the limit, whole in one chunk or spread over many, ending in
// the stream or at its end: the lines around it arrive as they are; kSkip
// reports it once with no text, kKeepHead gives its head, cut on a character
// boundary.
TEST(LineBufferTest, LinesPastTheLimitAreSkippedOrKeepTheirHead) {
  const LineRules skip{8, LongLines::kSkip, true};
  const LineRules keep{8, LongLines::kKeepHead, true};
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    const char* name;
    LineRules rules;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"at the limit", skip, {"12345678\nnext\n"}, {"12345678", "next"}},
      {"past it in one chunk", skip, {"before\n123456789\nafter\n"}, {"before", "<too long>", "after"}},
      {"past it over many chunks", skip, {"before\n12345", "67890", "abcdef", "ghi\nafter"}, {"before", "<too long>", "after"}},
      {"past it at the end", skip, {"before\n1234567890"}, {"before", "<too long>"}},
      {"two in a row", skip, {"1234567890\n", "abcdefghijk\nok\n"}, {"<too long>", "<too long>", "ok"}},
      {"head of one chunk", keep, {"123456789\nafter\n"}, {"<too long> 12345678", "after"}},
      {"head over many chunks", keep, {"ab" + euro + "cd", euro + "xx", "yy\r\nafter\n"}, {"<too long> ab" + euro + "cd", "after"}},
      {"head at the end", keep, {"before\n123", "4567890"}, {"before", "<too long> 12345678"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines_of(c.rules, c.chunks), c.lines);
  }
}

// Feeding ten times the limit of one line holds no more than the limit and
// a read at any time; the buffer a long line grew is given back once the
// line is gone.
TEST(LineBufferTest, HoldsLittleMoreThanTheLimitWhateverTheLineLength) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  for (const auto long_lines : {LongLines::kSkip, LongLines::kKeepHead}) {
    SCOPED_TRACE(long_lines == LongLines::kSkip ? "skip" : "keep head");
    LineBuffer buffer(LineRules{kLimit, long_lines, true});
    const std::string chunk(kLineReadBuffer, 'x');
    std::size_t most_held = 0;
    for (std::size_t fed = 0; fed < 10 * kLimit; fed += chunk.size()) {
      buffer.append(chunk);
      while (buffer.next_line()) {
      }
      most_held = std::max(most_held, buffer.held_bytes());
    }
    EXPECT_LE(most_held, kLimit + (std::size_t{64} << 10));
    buffer.append("\n{\"after\":1}\n");
    auto line = buffer.next_line();
    ASSERT_TRUE(line.has_value());
    if (long_lines == LongLines::kKeepHead) {
      EXPECT_TRUE(line->too_long);
      EXPECT_EQ(line->text.size(), kLimit);
      line = buffer.next_line();
      ASSERT_TRUE(line.has_value());
    }
    EXPECT_EQ(line->text, "{\"after\":1}");
    buffer.append("more\n");
    EXPECT_LT(buffer.held_bytes(), kLimit);
  }
}

// A line that is not UTF-8 ends the stream unless the rules let it through.
TEST(LineBufferTest, MalformedUtf8EndsTheStreamOnlyWhenAsked) {
  LineBuffer strict;
  strict.append("ok\nbad\xFF\nlater\n");
  ASSERT_EQ(strict.next_line()->text, "ok");
  EXPECT_FALSE(strict.next_line().has_value());
  EXPECT_TRUE(strict.ended());
  EXPECT_EQ(strict.end(), LineEnd::kNotUtf8);

  LineBuffer lenient(LineRules{kMaxAgentLineBytes, LongLines::kSkip, false});
  lenient.append("bad\xFF\nlater\n");
  EXPECT_EQ(lenient.next_line()->text, "bad\xFF");
  EXPECT_EQ(lenient.next_line()->text, "later");
}

// Through a pipe at the real limit: a line over 64 MiB is reported once and
// the line after it still arrives, with the reader never holding the line.
TEST(LineReaderTest, ALineOverTheRealLimitIsSkippedAndTheNextArrives) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  fs::UniqueFd read_end(fds[0]);
  std::thread writer([fd = fs::UniqueFd(fds[1])] {
    const std::string block(std::size_t{1} << 20, 'x');
    for (std::size_t written = 0; written <= kMaxAgentLineBytes; written += block.size()) {
      if (!write_all(fd.get(), block).has_value()) return;
    }
    (void)write_all(fd.get(), "\n{\"method\":\"after\"}\n");
  });
  LineReader reader(read_end.get());
  auto first = reader.next();
  auto second = reader.next();
  const auto held = reader.held_bytes();
  EXPECT_FALSE(reader.next().has_value());
  writer.join();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->too_long);
  EXPECT_TRUE(first->text.empty());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->text, "{\"method\":\"after\"}");
  EXPECT_FALSE(second->too_long);
  EXPECT_LE(held, kMaxAgentLineBytes + kLineReadBuffer);
  EXPECT_EQ(reader.end(), LineEnd::kEndOfStream);
}

}  // namespace
}  // namespace qz::agents::rpc
