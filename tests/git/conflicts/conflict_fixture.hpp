#pragma once
// A repository stopped in a merge with two conflicts: "a.txt" changed on
// both sides (stages 1, 2, 3) and "gone.txt" deleted on main but changed on
// "feature" (stages 1 and 3). The worktree lifecycle lock lives in a
// private home folder.

#include <gtest/gtest.h>

#include <string>

#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"

namespace qz::git {

class MergeConflictFixture : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    repo_.commit_file("a.txt", "base\n");
    repo_.commit_file("gone.txt", "keep me\n");
    repo_.git("checkout -q -b feature");
    repo_.commit_file("gone.txt", "changed on feature\n");
    repo_.commit_file("a.txt", "theirs\n");
    repo_.git("checkout -q main");
    repo_.git("rm -q gone.txt");
    repo_.commit_file("a.txt", "ours\n");
    // The merge stops on the conflicts (exit status 1).
    repo_.git("merge -q feature >/dev/null 2>&1 || true");
  }

  testing::ScopedTempDir home_;
  testing::ScopedEnv env_{"QUILLARBOR_HOME", home_.path().string()};
  testing::GitRepo repo_{GetParam()};
};

}  // namespace qz::git
