/*
 * Takes one lock file through three stages, unopened, held by a helper process and released, and
 * expects the holder query to name that process in the middle stage only.
 */
#include "platform/process/open_file_holders.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "support/lock_holder_process.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"

namespace qz::process {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A file another process keeps open is found through that process's
// descriptors, also when reached by another name.
TEST(OpenFileHolders, FindsTheProcessThatHasTheFileOpen) {
  qz::testing::ScopedTempDir dir;
  const auto lock = dir.path() / "index.lock";
  qz::testing::write_text_file(lock);
  auto none = processes_holding_file_open(lock);
  ASSERT_TRUE(none.has_value()) << none.error().display();
  EXPECT_THAT(*none, IsEmpty());

  qz::testing::LockHolderProcess holder(lock);
  std::filesystem::create_symlink(lock, dir.path() / "alias");
  auto held = processes_holding_file_open(dir.path() / "alias");
  ASSERT_TRUE(held.has_value()) << held.error().display();
  // ElementsAre accepts exactly one pid, so the test process itself must not have the file open at
  // this point.
  EXPECT_THAT(*held, ElementsAre(holder.pid()));

  holder.let_go();
  EXPECT_THAT(*processes_holding_file_open(lock), IsEmpty());
  // A path that does not exist is an error carrying ENOENT, unlike the empty list for an existing
  // file nobody has open.
  auto gone = processes_holding_file_open(dir.path() / "gone");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().os_code(), ENOENT);
}

}  // namespace
}  // namespace qz::process
