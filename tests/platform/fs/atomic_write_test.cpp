/*
 * Checks that an atomic write replaces a link instead of following it, that a read can refuse
 * links and oversized files, and that opening below a folder descriptor accepts no link, `..` or
 * absolute path. Each case works in its own temporary folder and makes its files with
 * write_file_atomically, so the read and open cases also depend on that write. Refusals are mostly
 * told apart by the errno carried in the result.
 */
#include "platform/fs/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/fs/read_file.hpp"
#include "platform/fs/safe_open.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::fs {
namespace {

using qz::testing::HasValue;
using qz::testing::IsOk;

// lstat reads the entry itself, so a link still at the path would show its own mode and not its
// target's. The mask keeps the set-id and sticky bits too, so a comparison with 0600 also fails if
// one of those is set.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// A planted link at the target is replaced, never written through, and the
// new file has exactly the requested mode whatever the umask.
TEST(WriteFileAtomically, ReplacesAPlantedLinkAndSetsTheMode) {
  qz::testing::ScopedTempDir dir;
  const auto victim = dir.path() / "victim";
  const auto target = dir.path() / "state.json";
  ASSERT_THAT(write_file_atomically(victim, "keep", 0644), IsOk());
  ASSERT_EQ(::symlink(victim.c_str(), target.c_str()), 0);

  ASSERT_THAT(write_file_atomically(target, "{}", 0600), IsOk());

  EXPECT_THAT(read_file(victim), HasValue(std::string("keep")));
  EXPECT_THAT(read_file(target, {.no_follow = true}), HasValue(std::string("{}")));
  EXPECT_EQ(mode_of(target), 0600U);
  // No temporary is left behind.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  // The two entries are `victim` and `state.json`; a leftover temporary would make three.
  EXPECT_EQ(entries, 2);
}

TEST(WriteFileAtomically, MissingFolderNamesTheStepAndLeavesNothing) {
  qz::testing::ScopedTempDir dir;
  auto written = write_file_atomically(dir.path() / "absent" / "file", "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().step, "cannot create");
  EXPECT_EQ(written.error().os_code(), ENOENT);
}

TEST(ReadFile, NoFollowRefusesALinkAndTheLimitIsEnforced) {
  qz::testing::ScopedTempDir dir;
  const auto file = dir.path() / "file";
  const auto link = dir.path() / "link";
  ASSERT_THAT(write_file_atomically(file, "12345"), IsOk());
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

  EXPECT_THAT(read_file(link), HasValue(std::string("12345")));
  auto refused = read_file(link, {.no_follow = true});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().os_code(), ELOOP);
  // The file holds 5 bytes, so a limit of 4 must give an error, not the first four bytes.
  auto too_big = read_file(file, {.max_bytes = 4});
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().os_code(), EFBIG);
}

TEST(OpenBeneath, RefusesALinkAtAnyComponent) {
  qz::testing::ScopedTempDir dir;
  ASSERT_THAT(create_private_dirs(dir.path() / "real" / "inner"), IsOk());
  ASSERT_THAT(write_file_atomically(dir.path() / "real" / "inner" / "f", "x"), IsOk());
  ASSERT_EQ(::symlink((dir.path() / "real").c_str(), (dir.path() / "alias").c_str()), 0);
  auto root = open_no_follow(dir.path(), O_RDONLY | O_DIRECTORY);
  ASSERT_THAT(root, IsOk());

  EXPECT_THAT(open_beneath(root->get(), "real/inner/f", O_RDONLY), IsOk());
  // A plain open would reach the existing `f` through either of the first two paths, so their
  // refusal comes from the link and the `..`, not from a missing file.
  for (const char* path : {"alias/inner/f", "real/../real/inner/f", "/etc/passwd"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(open_beneath(root->get(), path, O_RDONLY).has_value());
  }
}

}  // namespace
}  // namespace qz::fs
