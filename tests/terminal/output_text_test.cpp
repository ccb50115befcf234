#include "terminal/output_text.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace qz::terminal {
namespace {

// A character cut anywhere by read boundaries comes out whole; bytes that
// cannot become a character still become U+FFFD, once.
TEST(Utf8CarryTest, CarriesCutCharactersAndReplacesOnlyRealFaults) {
  const std::string text =
      "a\xE2\x82\xAC"
      "b\xF0\x9F\x98\x80"
      "c\xC3\xA9";  // a€b😀cé
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    for (std::size_t second = cut; second <= text.size(); ++second) {
      Utf8Carry carry;
      std::string out = carry.decode(text.substr(0, cut));
      out += carry.decode(text.substr(cut, second - cut));
      out += carry.decode(text.substr(second));
      out += carry.finish();
      EXPECT_EQ(out, text) << cut << "/" << second;
    }
  }
  const struct {
    std::vector<std::string> reads;
    std::string expected;
  } faults[] = {
      {{"\xE2\x82", "x"}, "\xEF\xBF\xBDx"},  // a cut character that never completes
      {{"ok\xE2"}, "ok\xEF\xBF\xBD"},        // output ends inside a character
      {{"\xFF", "a"},
       "\xEF\xBF\xBD"
       "a"},  // never the start of a character
      {{"\xE2\x82\xAC\xE2\x82"}, "\xE2\x82\xAC\xEF\xBF\xBD"},
  };
  for (const auto& fault : faults) {
    Utf8Carry carry;
    std::string out;
    for (const auto& read : fault.reads) out += carry.decode(read);
    out += carry.finish();
    EXPECT_EQ(out, fault.expected);
  }
}

TEST(Utf8CarryTest, TailIsOnlyAnUnfinishedCharacter) {
  EXPECT_EQ(incomplete_utf8_tail(""), 0U);
  EXPECT_EQ(incomplete_utf8_tail("abc"), 0U);
  EXPECT_EQ(incomplete_utf8_tail("\xE2\x82\xAC"), 0U);
  EXPECT_EQ(incomplete_utf8_tail("a\xE2\x82"), 2U);
  EXPECT_EQ(incomplete_utf8_tail("a\xF0\x9F\x98"), 3U);
  EXPECT_EQ(incomplete_utf8_tail("a\xE2\x41"), 0U);  // broken, not unfinished
  EXPECT_EQ(incomplete_utf8_tail("\x82\x82\x82"), 0U);
}

class LineScannerTest : public ::testing::Test {
 protected:
  DevServerLineScanner scanner_{[this](std::string_view line) -> std::optional<DetectedDevServerPort> {
    lines_.emplace_back(line);
    const auto at = line.find("port ");
    if (at == std::string_view::npos) return std::nullopt;
    const auto port = static_cast<std::uint16_t>(std::stoi(std::string(line.substr(at + 5))));
    return DetectedDevServerPort{port, "http://localhost:" + std::to_string(port)};
  }};
  std::vector<std::string> lines_;
  std::vector<std::uint16_t> announced_;

  void scan(std::string_view text) {
    scanner_.scan(text, [this](const DetectedDevServerPort& found) { announced_.push_back(found.port); });
  }
};

// CR LF ends one line (the empty one after it is skipped), a line split over
// reads is seen once, a port is announced once, spaces stay.
TEST_F(LineScannerTest, AnnouncesEachPortOnceAcrossReads) {
  scan("  ready on port 5173\r\n");
  scan("ready on po");
  scan("rt 5173\r\nready on port 3000\n");
  EXPECT_EQ(lines_, (std::vector<std::string>{"  ready on port 5173", "ready on port 5173", "ready on port 3000"}));
  EXPECT_EQ(announced_, (std::vector<std::uint16_t>{5173, 3000}));
}

TEST_F(LineScannerTest, DropsAnOverlongPartialLine) {
  scan(std::string(3000, 'x'));
  scan(std::string(2000, 'y') + "port 4000");
  scan("\n");
  EXPECT_TRUE(announced_.empty());
  scan("port 4001\n");
  EXPECT_EQ(announced_, (std::vector<std::uint16_t>{4001}));
}

}  // namespace
}  // namespace qz::terminal
