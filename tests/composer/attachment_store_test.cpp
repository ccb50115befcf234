/*
 * Each test starts from an empty temporary project, calls the store with the project path as a
 * string, and then looks at the disk as well as at the returned result. The fixture only works out
 * where attachments belong; creating that folder is left to the store or to the test. File ages
 * are set by backdating timestamps, so the clean-up tests need no waiting.
 */
#include "composer/attachment_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::composer {
namespace {

namespace fs = std::filesystem;
using qz::testing::HasError;
using qz::testing::HasValue;
using qz::testing::IsOk;

class AttachmentStoreTest : public ::testing::Test {
 protected:
  [[nodiscard]] std::string project() const { return dir_.path().string(); }
  [[nodiscard]] fs::path folder() const { return dir_.path() / ".quillarbor" / "attachments"; }

  // Sets the last write of `path` `seconds` into the past.
  static void age(const fs::path& path, long seconds) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // The two entries are access time and modification time. Nanoseconds are zero, so a file can
    // end up as much as one second older than asked.
    const timespec times[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }

  qz::testing::ScopedTempDir dir_;
};

TEST_F(AttachmentStoreTest, SizeLimitIsInclusive) {
  // The limit is 20 * 1024 * 1024 = 20971520 bytes: exactly that many are stored, and one more is
  // refused before a file appears.
  EXPECT_THAT(save_attachment_file(project(), std::string(kMaxAttachmentBytes, 'x'), "big.png"), IsOk());
  EXPECT_EQ(fs::file_size(folder() / "big.png"), kMaxAttachmentBytes);
  EXPECT_THAT(save_attachment_file(project(), std::string(kMaxAttachmentBytes + 1, 'x'), "bigger.png"),
              HasError("Image too large: 20971521 bytes (max 20971520 bytes)"));
  EXPECT_FALSE(fs::exists(folder() / "bigger.png"));
}

TEST_F(AttachmentStoreTest, GitignoreGainsTheLineOnlyWhenMissing) {
  struct Case {
    std::optional<std::string> before;
    std::string after;
  };
  // A last line without a line break is ended first, which is also why an empty file gains a
  // leading blank line. Lines are compared without surrounding white space, so the indented CRLF
  // entry counts as present, while the form without the slash does not.
  const Case cases[] = {
      {std::nullopt, ".quillarbor/\n"},
      {"node_modules", "node_modules\n.quillarbor/\n"},
      {"node_modules\n", "node_modules\n.quillarbor/\n"},
      {"", "\n.quillarbor/\n"},
      {"a\r\n  .quillarbor/  \r\nb", "a\r\n  .quillarbor/  \r\nb"},
      {".quillarbor", ".quillarbor\n.quillarbor/\n"},
  };
  for (const auto& test_case : cases) {
    const fs::path gitignore = dir_.path() / ".gitignore";
    fs::remove(gitignore);
    if (test_case.before) qz::testing::write_text_file(gitignore, *test_case.before);
    ensure_attachments_gitignored(project());
    EXPECT_EQ(qz::testing::read_text_file(gitignore), test_case.after) << test_case.before.value_or("(none)");
  }
}

TEST_F(AttachmentStoreTest, LinkedGitignoreIsNeitherFollowedNorReplaced) {
  qz::testing::ScopedTempDir outside;
  const fs::path target = outside.path() / "elsewhere";
  qz::testing::write_text_file(target, "x\n");
  fs::create_symlink(target, dir_.path() / ".gitignore");
  ensure_attachments_gitignored(project());
  // Both checks are needed: writing a new file and renaming it over the link would leave the
  // target intact but lose the link.
  EXPECT_EQ(qz::testing::read_text_file(target), "x\n");
  EXPECT_TRUE(fs::is_symlink(dir_.path() / ".gitignore"));
}

TEST_F(AttachmentStoreTest, CleanupRemovesOnlyOldFilesAndCountsEveryOldEntry) {
  EXPECT_THAT(remove_old_attachments(project(), 0), HasValue(0u));
  EXPECT_FALSE(fs::exists(dir_.path() / ".quillarbor")) << "a clean-up creates nothing";

  fs::create_directories(folder() / "old-folder");
  qz::testing::write_text_file(folder() / "old.png", "o");
  qz::testing::write_text_file(folder() / "day-old.png", "d");
  qz::testing::write_text_file(folder() / "fresh.png", "f");
  age(folder() / "old.png", 3 * 86'400);
  // 86,405 seconds is just over one day, so this file survives a limit of two days and falls to a
  // limit of one.
  age(folder() / "day-old.png", 86'400 + 5);
  age(folder() / "old-folder", 3 * 86'400);

  // Far beyond what 64-bit seconds hold: nothing is old enough.
  EXPECT_THAT(remove_old_attachments(project(), UINT64_MAX / 1000), HasValue(0u));
  // The two are old.png, which goes, and old-folder, which stays.
  EXPECT_THAT(remove_old_attachments(project(), 2), HasValue(2u));
  EXPECT_FALSE(fs::exists(folder() / "old.png"));
  EXPECT_TRUE(fs::exists(folder() / "day-old.png"));
  // The folder cannot be removed as a file: it stays, and is counted each time.
  EXPECT_THAT(remove_old_attachments(project(), 1), HasValue(2u));
  // In the count just above, day-old.png takes the place of old.png, and old-folder is counted
  // again.
  EXPECT_TRUE(fs::exists(folder() / "old-folder"));
  EXPECT_TRUE(fs::exists(folder() / "fresh.png"));
}

TEST_F(AttachmentStoreTest, LinkedAttachmentFoldersAreRefused) {
  qz::testing::ScopedTempDir outside;
  qz::testing::write_text_file(outside.path() / "victim.png", "v");
  for (const char* linked : {".quillarbor", ".quillarbor/attachments"}) {
    // remove_all deletes a link itself and not what it points to, so victim.png outlives the
    // change of rounds.
    fs::remove_all(dir_.path() / ".quillarbor");
    if (std::string_view(linked) != ".quillarbor") fs::create_directories(dir_.path() / ".quillarbor");
    fs::create_symlink(outside.path(), dir_.path() / linked);
    // In the second round the name matches the file outside, so a followed link would turn "v"
    // into "png".
    auto saved = save_attachment_file(project(), "png", "victim.png");
    EXPECT_FALSE(saved.has_value()) << linked;
    auto cleaned = remove_old_attachments(project(), 0);
    ASSERT_FALSE(cleaned.has_value()) << linked;
    EXPECT_THAT(cleaned.error(), ::testing::HasSubstr("(os error ")) << linked;
    EXPECT_EQ(qz::testing::read_text_file(outside.path() / "victim.png"), "v") << linked;
  }
}

}  // namespace
}  // namespace qz::composer
