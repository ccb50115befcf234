/*
 * Exercises the inspection that decides what a linked checkout holds before cleanup, and the check
 * that accepts a worker checkout as a merge source. The tests work on real Git worktrees made by
 * the fixture, put links, ignored folders or a broken .git entry into them, and compare the answer
 * or the exact error text. Several tests go on changing one checkout, so the order of steps
 * matters: an earlier fault has to be taken away before the next one can be seen.
 */
#include "worktree/removal/cleanup_inspection.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"
#include "support/text_file.hpp"
#include "worktree/removal/fleet_worker_checkout.hpp"
#include "worktree/removal/removal_fixture.hpp"

namespace qz::worktree {
namespace {

namespace fs = std::filesystem;
using qz::testing::HasError;
using qz::testing::IsOk;

class CleanupInspectionTest : public testing::RemovalRepoTest {};

TEST_F(CleanupInspectionTest, AcceptsTrackedSharedAndEnvLinksAndCollectsArtifacts) {
  // A link committed to the repository, ignored env and dependency folders.
  fs::create_symlink("README.md", project() / "readme-link");
  // The link is committed before add_worktree runs, because the new worktree is cut from the
  // project's HEAD and so gets the link as tracked content.
  repo_.git("add readme-link");
  repo_.git("commit -q -m link");
  exclude(project(), ".env.local");
  exclude(project(), "node_modules");
  exclude(project(), "dist/");
  // The project needs its own .env.local and node_modules first: the checkout's links below are
  // accepted as pointing at the same relative path in the project.
  qz::testing::write_text_file(project() / ".env.local", "KEY=1\n");
  fs::create_directories(project() / "node_modules" / "dep");

  const auto checkout = add_worktree("links");
  fs::create_symlink(project() / ".env.local", checkout / ".env.local");
  fs::create_directory_symlink(project() / "node_modules", checkout / "node_modules");
  qz::testing::write_text_file(checkout / "dist" / "out.js", "x");

  auto inspection = inspect_checkout_for_cleanup(project(), checkout);
  ASSERT_THAT(inspection, IsOk());
  EXPECT_EQ(inspection->session_workspace, fs::canonical(checkout));
  // Artifact folders are reported relative to the checkout. The linked node_modules is ignored as
  // well but is not in the set, since it is a link to the project's folder and not output of this
  // checkout.
  EXPECT_EQ(inspection->artifact_directories, std::set<fs::path>{"dist"});

  // The same node_modules link one level deeper is nobody's.
  fs::create_directories(checkout / "sub");
  fs::create_directory_symlink(project() / "node_modules", checkout / "sub" / "node_modules");
  EXPECT_THAT(inspect_checkout_for_cleanup(project(), checkout),
              HasError("Checkout contains an unowned symbolic link or reparse point: sub/node_modules"));
}

TEST_F(CleanupInspectionTest, RefusesContentThatIsNotProvenRegenerable) {
  const auto checkout = add_worktree("refused");
  // The folder argument does not narrow the rule: the fixture appends it to the project's
  // info/exclude, which all worktrees share. Unlike dist in the test above, an ignored build
  // folder stops the cleanup.
  exclude(checkout, "build/");
  qz::testing::write_text_file(checkout / "build" / "a.o", "x");
  EXPECT_THAT(inspect_checkout_for_cleanup(project(), checkout),
              HasError("Ignored checkout content is not proven regenerable: build"));

  // In a linked worktree .git is a file that points to the administration folder. Without it the
  // error changes although build is still there, so the link to Git is judged before the ignored
  // content.
  fs::remove(checkout / ".git");
  EXPECT_THAT(inspect_checkout_for_cleanup(project(), checkout), HasError("Checkout is no longer a linked Git worktree."));
}

TEST_F(CleanupInspectionTest, AFolderHoldingOnlyLinkedEnvFilesIsTheProjects) {
  // git names such a folder as an ignored folder of its own.
  exclude(project(), ".env*");
  qz::testing::write_text_file(project() / "conf" / ".env", "KEY=1\n");
  qz::testing::write_text_file(project() / "conf" / "deep" / ".env.local", "KEY=2\n");
  const auto checkout = add_worktree("env-folder");
  fs::create_directories(checkout / "conf" / "deep");
  fs::create_symlink(project() / "conf" / ".env", checkout / "conf" / ".env");
  fs::create_symlink(project() / "conf" / "deep" / ".env.local", checkout / "conf" / "deep" / ".env.local");
  auto inspection = inspect_checkout_for_cleanup(project(), checkout);
  ASSERT_THAT(inspection, IsOk());
  // Both env links match their counterparts in the project, so conf is neither an artifact nor a
  // reason to refuse, even at the second level.
  EXPECT_TRUE(inspection->artifact_directories.empty());

  // A copy in such a folder is the checkout's own.
  fs::remove(checkout / "conf" / "deep" / ".env.local");
  qz::testing::write_text_file(checkout / "conf" / "deep" / ".env.local", "KEY=2\n");
  EXPECT_THAT(inspect_checkout_for_cleanup(project(), checkout),
              HasError("Ignored checkout content is not proven regenerable: conf"));
}

TEST_F(CleanupInspectionTest, WorkBesideTheListingStartsOnlyOnceTheCheckoutAndItsLinksAreProven) {
  const auto checkout = add_worktree("beside");
  // The callback leaves two traces: ran counts finished runs, and running is true only while it
  // works. The 50 ms sleep makes an inspection that returned without waiting show up as running
  // still true or ran one short.
  int ran = 0;
  std::atomic<bool> running = false;
  auto beside = [&] {
    running = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++ran;
    running = false;
  };
  // Proven: it ran, and it ended before the answer.
  ASSERT_THAT(inspect_checkout_for_cleanup(project(), checkout, beside), IsOk());
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(running);

  // A refusal of the listing itself still waits for it.
  exclude(checkout, "build/");
  qz::testing::write_text_file(checkout / "build" / "a.o", "x");
  EXPECT_THAT(inspect_checkout_for_cleanup(project(), checkout, beside),
              HasError("Ignored checkout content is not proven regenerable: build"));
  // The count went from 1 to 2, so the callback had started before the listing refused the build
  // folder, and the refusal came back only after it ended.
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(running);

  // An unowned link or a folder that is no linked worktree: nothing runs.
  fs::remove_all(checkout / "build");
  // The build folder is gone by now, so the link is the only fault left. It points outside the
  // project and is refused before the callback may start.
  fs::create_symlink("/etc", checkout / "escape");
  EXPECT_THAT(inspect_checkout_for_cleanup(project(), checkout, beside),
              HasError("Checkout contains an unowned symbolic link or reparse point: escape"));
  // The link goes first, so that the missing .git alone accounts for the next error.
  fs::remove(checkout / "escape");
  fs::remove(checkout / ".git");
  EXPECT_THAT(inspect_checkout_for_cleanup(project(), checkout, beside),
              HasError("Checkout is no longer a linked Git worktree."));
  EXPECT_EQ(ran, 2);
}

TEST_F(CleanupInspectionTest, FleetWorkerMustBeALiveLinkedCheckoutOfTheSameRepository) {
  const auto worker = add_worktree("worker");
  fs::create_directories(worker / "deeper");
  // A folder inside the worker is enough: the entry that comes back names the checkout's root, not
  // the folder passed in.
  auto entry = verify_fleet_worker_checkout(project(), worker / "deeper");
  ASSERT_THAT(entry, IsOk());
  EXPECT_EQ(entry->path, worker.string());
  EXPECT_EQ(entry->branch, "worker");
  EXPECT_TRUE(entry->managed);

  // The project's main checkout belongs to the right repository but is not a linked worktree, so
  // it cannot be a merge source.
  EXPECT_THAT(verify_fleet_worker_checkout(project(), project()),
              HasError("Fleet merge source must be an isolated worker checkout."));
  qz::testing::GitRepo other;
  other.commit_file("a.txt", "a", "a");
  EXPECT_THAT(verify_fleet_worker_checkout(project(), other.path()),
              HasError("Fleet worker workspace belongs to a different Git repository."));
  EXPECT_THAT(verify_fleet_worker_checkout(project(), root() / "missing"),
              HasError("Fleet worker workspace does not exist: " + (root() / "missing").string()));
}

}  // namespace
}  // namespace qz::worktree
