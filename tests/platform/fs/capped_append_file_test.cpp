#include "platform/fs/capped_append_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/copy_file.hpp"
#include "platform/fs/read_file.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::fs {
namespace {

using qz::testing::HasValue;
using qz::testing::IsOk;

// Each record is in the file as soon as append returns (nothing waits in a
// buffer for a flush that a crash never runs); past the limit the full file
// is deleted and a new, private one starts at its name: no "<name>.1" or
// other copy is ever kept.
TEST(CappedAppendFile, WritesThroughAndStartsAfreshPastTheLimit) {
  qz::testing::ScopedTempDir dir;
  const auto path = dir.path() / "quillarbor.log";
  std::ofstream(path) << "earlier run\n";
  ::chmod(path.c_str(), 0644);
  auto file = CappedAppendFile::open(path, 40);
  ASSERT_THAT(file, IsOk());
  ASSERT_THAT((*file)->append("first record\n"), IsOk());
  EXPECT_THAT(read_file(path), HasValue(std::string("earlier run\nfirst record\n")));
  ASSERT_THAT((*file)->append("second record, past the limit\n"), IsOk());
  EXPECT_THAT(read_file(path), HasValue(std::string("second record, past the limit\n")));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);  // a new file is private

  ASSERT_THAT((*file)->append("third record, past it again\n"), IsOk());
  EXPECT_THAT(read_file(path), HasValue(std::string("third record, past it again\n")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// A link planted at the log's name while it runs is removed at the limit,
// never written through: what it points at keeps its bytes.
TEST(CappedAppendFile, ALinkAtTheNameIsRemovedNotFollowed) {
  qz::testing::ScopedTempDir dir;
  const auto path = dir.path() / "quillarbor.log";
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "keep";
  auto file = CappedAppendFile::open(path, 20);
  ASSERT_THAT(file, IsOk());
  ASSERT_THAT((*file)->append("0123456789\n"), IsOk());
  std::filesystem::remove(path);
  ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
  ASSERT_THAT((*file)->append("abcdefghij\n"), IsOk());
  EXPECT_THAT(read_file(path, {.no_follow = true}), HasValue(std::string("abcdefghij\n")));
  EXPECT_THAT(read_file(victim), HasValue(std::string("keep")));
}

// A link planted at the log's name is refused, never appended through.
TEST(CappedAppendFile, RefusesAPlantedLink) {
  qz::testing::ScopedTempDir dir;
  const auto victim = dir.path() / "victim";
  std::ofstream(victim) << "keep";
  ASSERT_EQ(::symlink(victim.c_str(), (dir.path() / "quillarbor.log").c_str()), 0);
  auto file = CappedAppendFile::open(dir.path() / "quillarbor.log", 100);
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().os_code(), ELOOP);
  EXPECT_THAT(read_file(victim), HasValue(std::string("keep")));
}

// The copy replaces the target (a link there included) with a private file.
TEST(CopyFileAtomically, ReplacesTheTargetWithAPrivateCopy) {
  qz::testing::ScopedTempDir dir;
  std::ofstream(dir.path() / "source") << "payload";
  std::ofstream(dir.path() / "victim") << "keep";
  ASSERT_EQ(::symlink((dir.path() / "victim").c_str(), (dir.path() / "target").c_str()), 0);
  ASSERT_THAT(copy_file_atomically(dir.path() / "source", dir.path() / "target"), IsOk());
  EXPECT_THAT(read_file(dir.path() / "target", {.no_follow = true}), HasValue(std::string("payload")));
  EXPECT_THAT(read_file(dir.path() / "victim"), HasValue(std::string("keep")));
  auto missing = copy_file_atomically(dir.path() / "absent", dir.path() / "out");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().step, "cannot open");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out"));
}

}  // namespace
}  // namespace qz::fs
