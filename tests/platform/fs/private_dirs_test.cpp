/*
 * Checks the two ways of getting an owner-only folder: create_private_dirs makes a whole chain of
 * missing folders and leaves existing ones as they are, while ensure_private_dir also judges the
 * mode of a folder already there, narrowing or refusing it as the caller chooses. Modes are set
 * with chmod first, so the umask cannot change what a case starts from.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs/safe_open.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::fs {
namespace {

using qz::testing::IsOk;

mode_t folder_mode(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

// Catches folders created world-readable, existing ancestors changed, or a
// file in the way reported as success.
TEST(CreatePrivateDirs, CreatesMissingFoldersOwnerOnly) {
  qz::testing::ScopedTempDir temp;
  const auto& root = temp.path();
  ::chmod(root.c_str(), 0755);
  const auto target = root / "a" / "b";
  ASSERT_THAT(create_private_dirs(target), IsOk());
  // The repeated call meets folders that now exist and must succeed as well.
  ASSERT_THAT(create_private_dirs(target), IsOk());
  EXPECT_EQ(folder_mode(target), 0700U);
  EXPECT_EQ(folder_mode(root / "a"), 0700U);
  EXPECT_EQ(folder_mode(root), 0755U);

  std::ofstream(root / "file") << "x";
  // The file blocks once as the last component and once as a parent; both must give ENOTDIR.
  for (const auto& blocked_path : {root / "file", root / "file" / "sub"}) {
    SCOPED_TRACE(blocked_path.string());
    auto blocked = create_private_dirs(blocked_path);
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().os_code(), ENOTDIR);
  }
}

// A folder of ours that others may enter is narrowed; in a shared place it
// is refused instead, and so is a link.
TEST(EnsurePrivateDir, NarrowsOursAndRefusesLooseSharedFolders) {
  qz::testing::ScopedTempDir temp;
  const auto ours = temp.path() / "data";
  ASSERT_EQ(::mkdir(ours.c_str(), 0755), 0);
  ::chmod(ours.c_str(), 0755);
  ASSERT_THAT(ensure_private_dir(ours, LooseFolder::kNarrow), IsOk());
  EXPECT_EQ(folder_mode(ours), 0700U);

  const auto shared = temp.path() / "shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ::chmod(shared.c_str(), 0750);
  // Mode 0750 opens the folder to its group only, which is already enough for a refusal, and the
  // refusal must leave the mode unchanged.
  auto loose = ensure_private_dir(shared, LooseFolder::kRefuse);
  ASSERT_FALSE(loose.has_value());
  EXPECT_EQ(loose.error().os_code(), EPERM);
  EXPECT_EQ(folder_mode(shared), 0750U);

  ::chmod(shared.c_str(), 0700);
  EXPECT_THAT(ensure_private_dir(shared, LooseFolder::kRefuse), IsOk());
  const auto link = temp.path() / "link";
  ASSERT_EQ(::symlink(shared.c_str(), link.c_str()), 0);
  // The link leads to the folder just accepted at 0700, so only the link itself can cause this
  // ELOOP.
  auto linked = ensure_private_dir(link, LooseFolder::kRefuse);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().os_code(), ELOOP);
  // kRefuse concerns folders that exist: a missing one is still created, with mode 0700.
  EXPECT_THAT(ensure_private_dir(temp.path() / "fresh", LooseFolder::kRefuse), IsOk());
  EXPECT_EQ(folder_mode(temp.path() / "fresh"), 0700U);
}

}  // namespace
}  // namespace qz::fs
