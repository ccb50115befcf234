#include "platform/fs/file_stamp.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::fs {
namespace {

// Gives `path` a fixed modification time, so that only what a case changes
// can tell the versions apart.
void set_modified(const std::filesystem::path& path, long nanoseconds) {
  const struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                    {.tv_sec = 1'700'000'000, .tv_nsec = nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A cache keyed by the stamp must see each of these changes, though both keep
// the size and one the modification time that a reader might check alone.
// (A rewrite in place within one tick of the clock is not told apart: the
// callers' settling rules are there for it.)
TEST(FileStamp, TellsChangesThatKeepSizeAndTimeApart) {
  testing::ScopedTempDir dir;
  const auto file = dir.path() / "record";
  struct Case {
    const char* name;
    std::function<void()> rewrite;
  };
  const Case cases[] = {
      {"replaced by a rename", [&] {
         const auto other = dir.path() / "record.new";
         testing::write_text_file(other, "abcd");
         set_modified(other, 5);
         std::filesystem::rename(other, file);
       }},
      {"modification time moved by a nanosecond", [&] { set_modified(file, 6); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_text_file(file, "abcd");
    set_modified(file, 5);
    const auto before = stamp_entry(file);
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(stamp_entry(file), before);
    c.rewrite();
    const auto after = stamp_entry(file);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->size, before->size);
    EXPECT_NE(after, before);
  }
}

// The entry stamp is the link's own, the target stamp the file's; a missing
// name or a dangling link has none.
TEST(FileStamp, StampsTheLinkOrItsTarget) {
  testing::ScopedTempDir dir;
  const auto file = dir.path() / "file";
  const auto link = dir.path() / "link";
  testing::write_text_file(file, "content");
  std::filesystem::create_symlink(file, link);
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");

  ASSERT_TRUE(stamp_entry(file).has_value());
  EXPECT_EQ(stamp_target(link), stamp_entry(file));
  ASSERT_TRUE(stamp_entry(link).has_value());
  EXPECT_NE(stamp_entry(link)->inode, stamp_entry(file)->inode);
  EXPECT_EQ(stamp_entry(dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(stamp_target(dir.path() / "dangling"), std::nullopt);
  EXPECT_TRUE(stamp_entry(dir.path() / "dangling").has_value());
}

}  // namespace
}  // namespace qz::fs
