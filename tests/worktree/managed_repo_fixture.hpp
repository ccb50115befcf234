#pragma once
// A project repository with one commit and a private QUILLARBOR_HOME, so
// that session worktrees go to "<home>/worktrees", a managed root of this
// test alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::worktree::testing {

class ManagedRepoTest : public ::testing::Test {
 protected:
  explicit ManagedRepoTest(const std::string& object_format = "sha1") : repo_(object_format) {}

  void SetUp() override { repo_.commit_file("README.md", "hello\n", "first"); }

  [[nodiscard]] std::filesystem::path project() const { return repo_.path(); }
  [[nodiscard]] std::filesystem::path root() const { return home_.path() / "worktrees"; }

  qz::testing::ScopedTempDir home_;
  qz::testing::ScopedEnv home_env_{"QUILLARBOR_HOME", home_.path().string()};
  qz::testing::GitRepo repo_;
};

}  // namespace qz::worktree::testing
