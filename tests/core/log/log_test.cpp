#include "core/log/log.hpp"

#include "core/log/capture_logs.hpp"
#include "core/log/file_sink.hpp"

namespace qz::log {
namespace {

constexpr const char* kLogTestTarget = "quillarbor_lib::core::log_test";

std::vector<std::string> lines_containing(const std::string& text, std::string_view marker) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (line.find(marker) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Records written before the file exists reach it in order, in the file's
// format, without the debug ones; later records follow them, one line each.
TEST(LogFileTest, BufferedRecordsReplayedThenWrittenThrough) {
  QZ_LOG_INFO(kLogTestTarget, "[early] one");
  QZ_LOG_DEBUG(kLogTestTarget, "[early] dropped debug");
  QZ_LOG_WARN(kLogTestTarget, "[early] two {}", 2);
  QZ_LOG_ERROR(kLogTestTarget, "[early] three");

  auto written = std::make_shared<std::string>();
  install_record_writer([written](std::string_view record) { *written += record; }, Level::kInfo);
  QZ_LOG_INFO(kLogTestTarget, "[late] four");
  // Each record is handed over as it is logged, not at a flush.
  auto late = lines_containing(*written, "] [late]");
  auto lines = lines_containing(*written, "] [early]");
  install_record_writer(nullptr, Level::kInfo);

  ASSERT_EQ(lines.size(), 3U);
  ASSERT_EQ(late.size(), 1U);
  EXPECT_TRUE(written->ends_with("[late] four\n"));
  const std::string prefix = fmt::format("[{}]", kLogTestTarget);
  EXPECT_TRUE(lines[0].ends_with(prefix + "[INFO] [early] one")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(prefix + "[WARN] [early] two 2")) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(prefix + "[ERROR] [early] three")) << lines[2];
  EXPECT_TRUE(late[0].ends_with(prefix + "[INFO] [late] four")) << late[0];
  // "[YYYY-MM-DD][HH:MM:SS]" before the target.
  ASSERT_GE(lines[0].size(), 22U);
  EXPECT_EQ(lines[0][0], '[');
  EXPECT_EQ(lines[0].substr(11, 2), "][");
  EXPECT_EQ(lines[0][21], ']');
}

// A huge message (an agent's line quoted whole) is cut to a few KiB, never
// inside a character, and marked; the next record is whole.
TEST(LogFileTest, LongMessagesAreCutOnACharacterBoundary) {
  auto written = std::make_shared<std::string>();
  install_record_writer([written](std::string_view record) { *written += record; }, Level::kInfo);
  std::string line = "[cut] ";
  while (line.size() < 400'000) line += "\xE2\x82\xAC";  // three bytes each: the cut falls inside one
  QZ_LOG_WARN(kLogTestTarget, "{}", clip(line));
  QZ_LOG_WARN(kLogTestTarget, "[cut] raw: {}", std::string(300'000, 'x'));
  QZ_LOG_INFO(kLogTestTarget, "[cut] after");
  install_record_writer(nullptr, Level::kInfo);

  const auto lines = lines_containing(*written, "] [cut]");
  ASSERT_EQ(lines.size(), 3U);
  const std::string head = fmt::format("[{}][WARN] ", kLogTestTarget);
  const auto message = lines[0].substr(lines[0].find(head) + head.size());
  EXPECT_LE(message.size(), kMaxRecordMessageBytes + 3);
  EXPECT_GT(message.size(), kMaxRecordMessageBytes - 6);
  EXPECT_TRUE(message.ends_with("\xE2\x82\xAC\xE2\x80\xA6")) << "a whole last character, then the mark";
  EXPECT_EQ(message.substr(0, message.size() - 3), line.substr(0, message.size() - 3));
  EXPECT_LT(lines[1].size(), kMaxRecordMessageBytes + 200);
  EXPECT_TRUE(lines[1].ends_with("xxx\xE2\x80\xA6"));
  EXPECT_TRUE(lines[2].ends_with("[INFO] [cut] after"));
}

// Debug records are not even formatted unless someone wants them; a capture
// sees them and the messages of every level in order.
TEST(CaptureLogsTest, RecordsEveryLevelItAsksFor) {
  EXPECT_FALSE(enabled(Level::kDebug));
  {
    testing::CaptureLogs logs(Level::kDebug);
    EXPECT_TRUE(enabled(Level::kDebug));
    EXPECT_FALSE(enabled(Level::kTrace));
    QZ_LOG_DEBUG(kLogTestTarget, "[capture] debug {}", 1);
    QZ_LOG_TRACE(kLogTestTarget, "[capture] trace");
    QZ_LOG_WARN(kLogTestTarget, "[capture] warn");
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"[capture] debug 1", "[capture] warn"}));
    EXPECT_TRUE(logs.contains(Level::kWarn, "warn"));
    EXPECT_FALSE(logs.contains(Level::kError, "warn"));
    EXPECT_EQ(logs.records()[0].target, kLogTestTarget);
  }
  EXPECT_FALSE(enabled(Level::kDebug));
}

}  // namespace
}  // namespace qz::log
