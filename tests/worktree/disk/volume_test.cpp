#include "worktree/disk/volume.hpp"

#include <sys/statvfs.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::worktree {
namespace {

using qz::testing::HasError;
using qz::testing::HasValue;
namespace fs = std::filesystem;

// A destination that does not exist yet is measured on its deepest existing
// ancestor, and a path with no readable component is refused.
TEST(VolumeTest, MeasuresTheNearestExistingAncestor) {
  qz::testing::ScopedTempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const auto canonical = fs::canonical(dir.path() / "real");
  EXPECT_THAT(nearest_existing_ancestor(dir.path() / "link" / "a" / "b" / "c"), HasValue(canonical));
  EXPECT_THAT(nearest_existing_ancestor(dir.path() / "real"), HasValue(canonical));
  EXPECT_THAT(nearest_existing_ancestor("qz-no-such-folder/x/y"),
              HasError(std::string("Disk-space destination has no accessible filesystem ancestor: qz-no-such-folder/x/y")));

  struct statvfs info {};
  ASSERT_EQ(::statvfs(canonical.c_str(), &info), 0);
  auto free_bytes = available_disk_space(dir.path() / "real" / "not" / "yet");
  ASSERT_TRUE(free_bytes.has_value());
  // Other writers on the machine move the figure a little between the two reads.
  const auto expected = static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize);
  EXPECT_NEAR(static_cast<double>(*free_bytes), expected, 512.0 * 1024 * 1024);
}

// Paths on one filesystem share an identity; another filesystem (procfs)
// has its own, and its mount point is found from mountinfo.
TEST(VolumeTest, IdentifiesTheFilesystem) {
  qz::testing::ScopedTempDir dir;
  fs::create_directories(dir.path() / "a");
  auto first = filesystem_identity(dir.path() / "a" / "missing");
  auto second = filesystem_identity(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(first->starts_with("dev:"));
  EXPECT_THAT(second, HasValue(*first));
  auto proc = filesystem_identity("/proc/self");
  ASSERT_TRUE(proc.has_value());
  EXPECT_NE(*proc, *first);
  EXPECT_THAT(filesystem_mount_path("/proc/self/fd"), HasValue(fs::path("/proc")));
}

TEST(VolumeTest, ReadsMountPointsFromMountinfo) {
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 8:1 /data /srv/with\\040space rw shared:2 - ext4 /dev/sda1 rw\n"
      "31 22 0:45 / /srv rw - tmpfs tmpfs rw\n"
      "32 22 8:1 / /srvx rw - ext4 /dev/sda1 rw\n";
  EXPECT_EQ(mount_point_in_mountinfo(mountinfo, 8, 1, "/srv/with space/x"), "/srv/with space");
  EXPECT_EQ(mount_point_in_mountinfo(mountinfo, 8, 1, "/srv/other"), "/");
  EXPECT_EQ(mount_point_in_mountinfo(mountinfo, 0, 45, "/srv/other"), "/srv");
  EXPECT_EQ(mount_point_in_mountinfo(mountinfo, 0, 45, "/srvx"), std::nullopt);
  EXPECT_EQ(mount_point_in_mountinfo("", 8, 1, "/"), std::nullopt);
}

}  // namespace
}  // namespace qz::worktree
