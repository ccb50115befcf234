#include "lifecycle/diagnostic_log.hpp"

#include <fstream>

#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lifecycle {
namespace {

using namespace std::chrono_literals;

using qz::testing::read_text_file;

TEST(DiagnosticLog, CategoryCleaning) {
  struct Case {
    std::string_view category;
    std::string_view cleaned;
  };
  const Case cases[] = {
      {"wake", "wake"},
      {"", "default"},
      {"a/b\\c:d e", "a_b_c_d_e"},
      {"ok_-.Z9", "ok_-.Z9"},
      {"0123456789012345678901234567890123456789", "01234567890123456789012345678901"},
      {"caf\xC3\xA9", "caf_"},  // one character, one underscore
      {"..", ".."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category);
    EXPECT_EQ(clean_diagnostic_category(c.category), c.cleaned);
  }
}

// The line form: RFC 3339 UTC with a numeric offset, a fraction only when
// there is one, line breaks flattened into spaces.
TEST(DiagnosticLog, LineForm) {
  testing::ScopedTempDir dir;
  time::ManualClock clock(time::from_unix_seconds(1714571112));  // 2024-05-01T13:45:12Z
  ASSERT_TRUE(write_diagnostic_log_line_in(dir.path(), "wake", "rs:check-alive", clock).has_value());
  clock.advance(345ms);
  ASSERT_TRUE(write_diagnostic_log_line_in(dir.path(), "wake", "two\r\nlines", clock).has_value());
  EXPECT_EQ(read_text_file(dir.path() / "wake.log"),
            "2024-05-01T13:45:12+00:00 rs:check-alive\n2024-05-01T13:45:12.345+00:00 two  lines\n");
  ASSERT_TRUE(write_diagnostic_log_line_in(dir.path(), "", "x", clock).has_value());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "default.log"));
}

// A file of exactly 1 MiB is kept; one byte more and the next write rotates it.
TEST(DiagnosticLog, Rotation) {
  testing::ScopedTempDir dir;
  const auto file = dir.path() / "ui.log";
  std::ofstream(file, std::ios::binary) << std::string(kDiagnosticLogRotateBytes - 1, 'a') << '\n';
  std::ofstream(dir.path() / "ui.log.1") << "older\n";
  ASSERT_TRUE(write_diagnostic_log_line_in(dir.path(), "ui", "first", time::system_clock()).has_value());
  EXPECT_GT(std::filesystem::file_size(file), kDiagnosticLogRotateBytes);
  EXPECT_EQ(read_text_file(dir.path() / "ui.log.1"), "older\n");

  ASSERT_TRUE(write_diagnostic_log_line_in(dir.path(), "ui", "second", time::system_clock()).has_value());
  EXPECT_GT(std::filesystem::file_size(dir.path() / "ui.log.1"), kDiagnosticLogRotateBytes);
  const std::string fresh = read_text_file(file);
  EXPECT_NE(fresh.find(" second\n"), std::string::npos);
  EXPECT_EQ(fresh.find("first"), std::string::npos);
}

TEST(DiagnosticLog, FailureTexts) {
  testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  const auto folder_is_file = write_diagnostic_log_line_in(dir.path() / "plain", "c", "x", time::system_clock());
  ASSERT_FALSE(folder_is_file.has_value());
  EXPECT_EQ(folder_is_file.error(),
            "create_dir_all(" + (dir.path() / "plain").string() + "): Not a directory (os error 20)");

  std::filesystem::create_directory(dir.path() / "busy.log");
  const auto file_is_folder = write_diagnostic_log_line_in(dir.path(), "busy", "x", time::system_clock());
  ASSERT_FALSE(file_is_folder.has_value());
  EXPECT_EQ(file_is_folder.error(), "open(" + (dir.path() / "busy.log").string() + "): Is a directory (os error 21)");
}

// The folder follows XDG_STATE_HOME, not the data-directory override.
TEST(DiagnosticLog, FolderFollowsStateHome) {
  testing::ScopedTempDir dir;
  testing::ScopedEnv state_home("XDG_STATE_HOME", dir.path().string());
  testing::ScopedEnv data_dir("QUILLARBOR_APP_DATA_DIR", (dir.path() / "data").string());
  EXPECT_EQ(diagnostic_log_dir(), dir.path() / "quillarbor" / "logs");
  ASSERT_TRUE(write_diagnostic_log_line("wake", "rs:window-closed").has_value());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "quillarbor" / "logs" / "wake.log"));
}

}  // namespace
}  // namespace qz::lifecycle
