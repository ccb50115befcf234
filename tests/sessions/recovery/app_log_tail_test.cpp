#include "sessions/recovery/app_log_tail.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::sessions {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(RedactLogLine, RedactsSecretsAndKeepsTheRest) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.payload";
  struct Case {
    std::string line;
    std::string redacted;
  };
  const Case cases[] = {
      {"  plain   words\tstay ", "plain words stay"},
      {"GITHUB_TOKEN=ghp_abc", "GITHUB_TOKEN=[redacted]"},
      {"author:Jane", "author:[redacted]"},  // the key contains "auth"
      {"Password: hunter2 end", "Password:[redacted] [redacted] end"},
      // The credential after a bare scheme, or after a key with nothing behind its separator.
      {"Authorization: Bearer abc.def next", "Authorization:[redacted] Bearer [redacted] next"},
      {"header Authorization: Basic dXNlcjpwYXNz", "header Authorization:[redacted] Basic [redacted]"},
      {"sent Bearer abc123 to the server", "sent Bearer [redacted] to the server"},
      {R"({"authorization":"Bearer abc"})", R"({"authorization":[redacted] [redacted])"},
      {"https://host/x?token=abc", "https://host/x?token=abc"},  // a URL stays
      {"url=https://host", "url=https://host"},
      {"'sk-abcdefghijklmnopqrstu',", "[redacted]"},  // the quotes go with it
      {"sk-abcdefghijklmnop", "sk-abcdefghijklmnop"},  // 19 bytes
      {"(" + jwt + ")", "[redacted]"},
      {"AKIAABCDEFGHIJKLMNOP xoxb-1234567890-abcdefgh", "[redacted] [redacted]"},
      {"SK-abcdefghijklmnopqrstu", "SK-abcdefghijklmnopqrstu"},  // prefixes are case-sensitive
      {":leading separator", ":leading separator"},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(redact_log_line(test_case.line), test_case.redacted) << test_case.line;
  }
}

TEST(AppLogTail, KeepsTheLastBytesFromACharacterBoundary) {
  qz::testing::ScopedTempDir dir;
  // 40 KiB of numbered lines, then a two-byte character right across the cut.
  std::string text;
  for (int i = 0; text.size() < 40 * 1024; ++i) text += "line " + std::to_string(i) + " token=abc\r\n";
  text += "\xC3\xA9";
  const std::string ending = "\nlast Bearer secret-value\n\n   \n";
  const std::string filler(kAppLogTailBytes - 1 - ending.size(), 'x');
  text += filler + ending;
  qz::testing::write_text_file(dir.path() / "quillarbor.log", text);

  std::vector<std::string> warnings;
  auto lines = read_app_log_tail(dir.path(), warnings);
  EXPECT_THAT(warnings, IsEmpty());
  // The cut fell inside the two-byte character: the window starts after it.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], filler);
  EXPECT_EQ(lines[1], "last Bearer [redacted]");
}

TEST(AppLogTail, ReportsWhatItCannotRead) {
  qz::testing::ScopedTempDir dir;
  std::vector<std::string> warnings;
  EXPECT_THAT(read_app_log_tail(std::nullopt, warnings), IsEmpty());
  EXPECT_THAT(read_app_log_tail(dir.path(), warnings), IsEmpty());
  qz::testing::write_text_file(dir.path() / "quillarbor.log", "fine\n\xFF\n");
  EXPECT_THAT(read_app_log_tail(dir.path(), warnings), IsEmpty());
  EXPECT_THAT(warnings, ElementsAre("The app log directory could not be resolved.",
                                    "The app log could not be read (No such file or directory (os error 2)).",
                                    "The app log could not be read (stream did not contain valid UTF-8)."));
}

}  // namespace
}  // namespace qz::sessions
