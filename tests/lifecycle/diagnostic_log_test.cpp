#include "lifecycle/diagnostic_log.hpp"

#include <fstream>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::lifecycle {
namespace {

using namespace std::chrono_literals;

using qz::testing::IsOk;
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

// The folder is the user's state folder's `logs`, not the data directory nor
// the state folder inside an overridden one.
TEST(DiagnosticLog, FolderIsTheUsersStateFoldersLogs) {
  testing::ScopedTempDir dir;
  platform::AppPaths paths;
  paths.data = dir.path() / "data";
  paths.state = dir.path() / "data" / "state";
  paths.user_state = dir.path() / "quillarbor";
  paths.temp = dir.path() / "tmp";
  ASSERT_THAT(write_diagnostic_log_line(paths, "wake", "rs:window-closed"), IsOk());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "quillarbor" / "logs" / "wake.log"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data"));
}

// Only the line breaks of a line change: an escape, a tab, a NUL or a
// non-ASCII letter reaches the file as the caller wrote it.
TEST(DiagnosticLog, OnlyLineBreaksChange) {
  testing::ScopedTempDir dir;
  time::ManualClock clock(time::from_unix_seconds(1714571112));
  const std::string line = std::string("a\x1b[31mred\tb") + '\0' + "c\x7f\xC3\xA9\r\nd";
  ASSERT_THAT(write_diagnostic_log_line_in(dir.path(), "ui", line, clock), IsOk());
  EXPECT_EQ(read_text_file(dir.path() / "ui.log"),
            std::string("2024-05-01T13:45:12+00:00 a\x1b[31mred\tb") + '\0' + "c\x7f\xC3\xA9  d\n");
}

// A link planted at a log file's name is refused, never appended through.
TEST(DiagnosticLog, PlantedLinkIsNotFollowed) {
  testing::ScopedTempDir dir;
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, dir.path() / "wake.log");
  auto written = write_diagnostic_log_line_in(dir.path(), "wake", "x", time::system_clock());
  ASSERT_FALSE(written.has_value());
  EXPECT_THAT(written.error(), ::testing::HasSubstr("(os error 40)"));
  EXPECT_EQ(read_text_file(victim), "keep");
}

// Without a state folder the logs go to the temp folder, which anyone can
// write: a folder there of another user, open to others, or a link is refused.
TEST(DiagnosticLog, SharedTempFallbackMustBeOursAndPrivate) {
  testing::ScopedTempDir dir;
  platform::AppPaths paths;
  paths.temp = dir.path();
  const auto folder = dir.path() / "Quillarbor";

  ASSERT_THAT(write_diagnostic_log_line(paths, "wake", "first"), IsOk());
  EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  std::filesystem::permissions(folder, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
  auto open_folder = write_diagnostic_log_line(paths, "wake", "second");
  ASSERT_FALSE(open_folder.has_value());
  EXPECT_EQ(open_folder.error(), "create_dir_all(" + folder.string() + "): Operation not permitted (os error 1)");

  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(dir.path() / "elsewhere");
  std::filesystem::permissions(dir.path() / "elsewhere", std::filesystem::perms::owner_all);
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", folder);
  auto linked = write_diagnostic_log_line(paths, "wake", "third");
  ASSERT_FALSE(linked.has_value());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "elsewhere" / "wake.log"));
}

}  // namespace
}  // namespace qz::lifecycle
