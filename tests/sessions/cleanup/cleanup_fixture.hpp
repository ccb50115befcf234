#pragma once
// A temporary repository with a managed worktree root of its own
// (QUILLARBOR_HOME points into the test's folder) for the clean-up tests.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "support/git_repo.hpp"
#include "support/scoped_temp_dir.hpp"
#include "support/text_file.hpp"
#include "worktree/proof/cleanup_proof.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::testing {

class CleanupFixture : public ::testing::Test {
 protected:
  CleanupFixture() {
    repo_.commit_file(".gitignore", "node_modules/\n.env\n", "ignore");
    repo_.commit_file("README.md", "hello\n", "first");
  }

  [[nodiscard]] const std::filesystem::path& project() const { return repo_.path(); }
  [[nodiscard]] std::filesystem::path root() const { return home_.path() / "worktrees"; }

  // A linked worktree on a new branch at the managed place for `branch`,
  // with the clean-up proof file that the system's worktree creation writes.
  std::filesystem::path add_worktree(const std::string& branch) {
    const auto path = worktree::session_worktree_path(root(), project(), branch);
    std::filesystem::create_directories(path.parent_path());
    repo_.git("worktree add -q -b " + shell_quote(branch) + " " + shell_quote(path.string()));
    EXPECT_TRUE(worktree::publish_cleanup_proof(path).has_value());
    return path;
  }

  // The trimmed output of "git <args>" in `folder` ("" when it fails).
  static std::string git_out(const std::filesystem::path& folder, const std::string& args) {
    const std::string command = "cd " + shell_quote(folder.string()) + " && git " + args + " 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) out += buffer;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }

  [[nodiscard]] std::string rev(const std::string& ref) const { return git_out(project(), "rev-parse " + ref); }

  [[nodiscard]] bool is_registered(const std::filesystem::path& worktree) const {
    const auto listing = git_out(project(), "worktree list --porcelain");
    return listing.find("worktree " + worktree.string() + "\n") != std::string::npos ||
           listing.ends_with("worktree " + worktree.string());
  }

  ScopedTempDir home_;
  ScopedEnv quillarbor_home_{"QUILLARBOR_HOME", home_.path().string()};
  GitRepo repo_;
};

}  // namespace qz::testing
