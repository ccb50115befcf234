#include "agents/claude_code/stream/stream_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qz::agents::claude_code {
namespace {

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
  // A line the reader skipped for its length counts as a failure too.
  StreamParser counting;
  counting.handle_over_long_line(4096);
  EXPECT_EQ(counting.consecutive_failures(), 1U);
}

// A line nested deeper than the reader allows fails, also where the deep
// value is a member the partial-message event drops.
TEST(StreamParserTest, ALineNestedTooDeepIsNoEvent) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string lines[] = {
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a"}},"x":)" + deep + "}",
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a","x":)" + deep + "}}}",
      R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"other","x":)" + deep + "}}}",
      R"({"type":"stream_event","event":{"type":"content_block_start","index":0,"content_block":{"type":"text","text":"a","x":)" + deep + "}}}",
  };
  StreamParser parser;
  std::uint32_t failures = 0;
  for (const auto& line : lines) {
    SCOPED_TRACE(line.substr(0, 100));
    EXPECT_FALSE(parser.handle_line(line));
    EXPECT_EQ(parser.consecutive_failures(), ++failures);
  }
  EXPECT_FALSE(parser.seen_valid_event());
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

}  // namespace
}  // namespace qz::agents::claude_code
