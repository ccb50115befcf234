/*
 * Exercises three path and version helpers of the build code on real folders and git repositories.
 * The signature tells one checkout state from another, the working folder lookup carries a project
 * subfolder over to a separate checkout, and the artifact lookup picks an installer after a build.
 * In each of them an answer that cannot be given is an empty optional, not an error.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "terminal/build/build_paths.hpp"
#include "terminal/build_artifact.hpp"

namespace qz::terminal {
namespace {

namespace stdfs = std::filesystem;

TEST(GitBuildSignatureTest, HeadAndStatusDecideTheSignature) {
  qz::testing::GitRepo repo;
  repo.commit_file("README.md", "hello\n", "first");
  const auto clean = git_build_signature(repo.path().string());
  ASSERT_TRUE(clean);
  // 40 characters for the commit, a colon and 16 characters for the state of the work tree, 57 in
  // all.
  EXPECT_EQ(clean->size(), 40u + 1 + 16);
  EXPECT_TRUE(clean->ends_with(":30406ea523c53def")) << *clean;

  qz::testing::write_text_file(repo.path() / "README.md", "changed\n");
  const auto dirty = git_build_signature(repo.path().string());
  ASSERT_TRUE(dirty);
  // HEAD is still the first commit, so the first 41 characters, colon included, stay equal and
  // only the tail may move.
  EXPECT_EQ(dirty->substr(0, 41), clean->substr(0, 41));
  EXPECT_NE(*dirty, *clean);
  // A further edit of a file already listed as modified changes nothing.
  qz::testing::write_text_file(repo.path() / "README.md", "changed again\n");
  EXPECT_EQ(git_build_signature(repo.path().string()), dirty);

  qz::testing::ScopedTempDir plain;
  EXPECT_EQ(git_build_signature(plain.path().string()), std::nullopt);
  EXPECT_EQ(git_build_signature((plain.path() / "missing").string()), std::nullopt);
  // Before the first commit HEAD names no commit, so even a valid repository has no signature.
  qz::testing::GitRepo unborn;
  EXPECT_EQ(git_build_signature(unborn.path().string()), std::nullopt);
}

TEST(RunBuildWorkingDirTest, CarriesTheRelativeFolderIntoTheCheckout) {
  qz::testing::ScopedTempDir project;
  qz::testing::ScopedTempDir checkout;
  qz::testing::ScopedTempDir outside;
  stdfs::create_directories(project.path() / "app" / "web");
  stdfs::create_directories(checkout.path() / "app" / "web");
  stdfs::create_directories(project.path() / "only-here");
  stdfs::create_directories(project.path() / "linked");
  stdfs::create_symlink(outside.path(), checkout.path() / "linked");
  // Expected paths are built on the canonical checkout, since the temporary folder may itself be
  // reached through a symlink.
  const auto canonical_checkout = stdfs::canonical(checkout.path());

  struct Case {
    std::string configured;
    std::optional<std::string> expected;
  };
  // `only-here` has no counterpart in the checkout. `linked` has one, but there it is a symlink
  // leading out of the checkout, so it is refused although the folder exists.
  const Case cases[] = {
      {project.path().string(), canonical_checkout.string()},
      {(project.path() / "app" / "web").string(), (canonical_checkout / "app" / "web").string()},
      {(project.path() / "only-here").string(), std::nullopt},
      {(project.path() / "linked").string(), std::nullopt},
      {outside.path().string(), std::nullopt},
      {(project.path() / "missing").string(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_run_build_working_dir(project.path().string(), c.configured, checkout.path().string()),
              c.expected)
        << c.configured;
  }
  EXPECT_EQ(resolve_run_build_working_dir(project.path().string(), project.path().string(), "/no/such/checkout"),
            std::nullopt);
}

TEST(BuildArtifactResolutionTest, PrintedInstallersComeFirstThenTheNewestOfTheProject) {
  qz::testing::ScopedTempDir project;
  const auto out = project.path() / "out";
  stdfs::create_directories(out);
  for (const char* name : {"a.rpm", "b.deb", "c.rpm"}) std::ofstream(out / name) << "x";
  const auto now = std::chrono::system_clock::now();
  const std::vector<std::string> printed = {(out / "a.rpm").string(), (out / "b.deb").string(),
                                            (out / "c.rpm").string(), (out / "gone.deb").string()};
  // .deb before .rpm whatever the order printed; within a kind the latest printed that still exists.
  EXPECT_EQ(resolve_build_artifact(false, printed, project.path().string(), now), (out / "b.deb").string());
  EXPECT_EQ(resolve_build_artifact(false, {printed[0], printed[2]}, project.path().string(), now),
            (out / "c.rpm").string());

  const auto bundle = project.path() / "src-tauri" / "target" / "release" / "bundle" / "deb";
  stdfs::create_directories(bundle);
  std::ofstream(bundle / "old.deb") << "x";
  // Dated an hour back so that the time argument decides: with the flag false the file is too old
  // against `now` but passes against two hours ago. With the flag true it is accepted even against
  // `now`.
  stdfs::last_write_time(bundle / "old.deb", stdfs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(resolve_build_artifact(false, {}, project.path().string(), now), std::nullopt);
  EXPECT_EQ(resolve_build_artifact(true, {}, project.path().string(), now), (bundle / "old.deb").string());
  EXPECT_EQ(resolve_build_artifact(false, {}, project.path().string(), now - std::chrono::hours(2)),
            (bundle / "old.deb").string());
}

}  // namespace
}  // namespace qz::terminal
