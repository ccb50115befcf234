#include "platform/process/directory_users.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/process/contained_spawn.hpp"
#include "platform/process/process_test_support.hpp"
#include "support/result_matchers.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::process {
namespace {

namespace fs = std::filesystem;
using qz::testing::IsOk;

// Starts `script` in `cwd` and returns the pid its tree prints on its first
// line; the child itself is returned through `started`.
pid_t start_printing(const std::string& script, const fs::path& cwd, std::optional<ChildProcess>& started,
                     std::string mark = {}) {
  auto held = spawn_held({.argv = {"/bin/sh", "-c", script}, .cwd = cwd, .tree_mark = std::move(mark)});
  EXPECT_THAT(held, IsOk());
  auto out = held->take_stdout();
  auto child = std::move(*held).release();
  EXPECT_THAT(child, IsOk());
  const std::string line = qz::testing::read_until(out.get(), "\n");
  started.emplace(std::move(*child));
  return std::stoi(line);
}

const DirectoryUser* find_user(const std::vector<DirectoryUser>& users, pid_t pid) {
  for (const auto& user : users) {
    if (user.pid == pid) return &user;
  }
  return nullptr;
}

// Three users of one folder, each placed by where it came from: a run this
// process waits for, an orphan it adopted after the orphan's parent ended,
// and a marked tree that only holds a file open there. Once the folder is
// deleted, the orphan still working in it is found by the path it had.
TEST(DirectoryUsersTest, FindsEveryUserAndPlacesItByLineage) {
  qz::testing::ScopedTempDir dir;
  const fs::path folder = dir.path() / "workspace";
  fs::create_directories(folder / "sub");
  std::optional<ChildProcess> own;
  std::optional<ChildProcess> orphan_parent;
  std::optional<ChildProcess> marked;
  const pid_t own_run = start_printing("echo $$; exec sleep 600", folder / "sub", own);
  const pid_t orphan = start_printing("setsid sh -c 'echo $$; exec sleep 600' &", folder, orphan_parent);
  ASSERT_THAT(orphan_parent->wait_blocking(), IsOk());
  const std::string mark = "5b0c1f0e-8a43-4d0e-9a6e-7f2c3d4b5a69";
  const pid_t holder =
      start_printing("exec 7<'" + (folder / "sub").string() + "'; echo $$; exec sleep 600", dir.path(), marked, mark);

  auto users = find_directory_users(folder);
  ASSERT_THAT(users, IsOk());
  ASSERT_EQ(users->size(), 3u);
  EXPECT_FALSE(find_user(*users, ::getpid()));
  const DirectoryUser* run = find_user(*users, own_run);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->lineage, DirectoryUserLineage::kOwnRun);
  EXPECT_EQ(run->use, "working directory");
  const DirectoryUser* adopted = find_user(*users, orphan);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->lineage, DirectoryUserLineage::kAdoptedOrphan);
  const DirectoryUser* tree = find_user(*users, holder);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->lineage, DirectoryUserLineage::kMarkedTree);
  EXPECT_EQ(tree->mark, mark);
  EXPECT_EQ(tree->use, "open file " + fs::canonical(folder / "sub").string());

  // Asked for some lineages only, the same users of those, read the same way.
  auto chosen = find_directory_users_of(folder, {DirectoryUserLineage::kAdoptedOrphan, DirectoryUserLineage::kMarkedTree});
  ASSERT_THAT(chosen, IsOk());
  ASSERT_EQ(chosen->size(), 2u);
  EXPECT_FALSE(find_user(*chosen, own_run));
  for (const DirectoryUser* expected : {adopted, tree}) {
    const DirectoryUser* found = find_user(*chosen, expected->pid);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->lineage, expected->lineage);
    EXPECT_EQ(found->use, expected->use);
    EXPECT_EQ(found->mark, expected->mark);
  }

  // A tree whose mark is not wanted is passed over before its links are read.
  // (Other marked trees on the machine are asked about too.)
  bool asked_about_ours = false;
  auto without_tree = find_directory_users_of(
      folder, {DirectoryUserLineage::kAdoptedOrphan, DirectoryUserLineage::kMarkedTree}, [&](std::string_view seen) {
        asked_about_ours = asked_about_ours || seen == mark;
        return false;
      });
  ASSERT_THAT(without_tree, IsOk());
  ASSERT_EQ(without_tree->size(), 1u);
  EXPECT_EQ(without_tree->front().pid, orphan);
  EXPECT_TRUE(asked_about_ours);

  for (auto* child : {&*own, &*marked}) {
    (void)child->kill();
    (void)child->wait_blocking();
  }
  fs::remove_all(folder);
  auto after = find_directory_users(folder);
  ASSERT_THAT(after, IsOk());
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ(after->front().pid, orphan);
  ::kill(orphan, SIGKILL);
  for (int wait = 0; wait < 500 && qz::testing::is_live(orphan); ++wait) ::usleep(10'000);
  EXPECT_THAT(*find_directory_users(dir.path()), ::testing::IsEmpty());
}

}  // namespace
}  // namespace qz::process
