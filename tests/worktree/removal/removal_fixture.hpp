#pragma once
// A project repository with a private QUILLARBOR_HOME and helpers that add
// managed session worktrees the way creation leaves them: registered with
// git below "<home>/worktrees/<project key>/" and carrying the cleanup-safety
// proof.

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "git/runner/git_wrappers.hpp"
#include "git/worktrees/worktree_list.hpp"
#include "platform/process/directory_users.hpp"
#include "support/git_repo.hpp"
#include "worktree/managed_repo_fixture.hpp"
#include "worktree/proof/cleanup_proof.hpp"
#include "worktree/storage/worktree_layout.hpp"

namespace qz::worktree::testing {

class RemovalRepoTest : public ManagedRepoTest {
 public:
  // A managed worktree on a new branch at the project's HEAD.
  std::filesystem::path add_worktree(const std::string& branch, bool with_proof = true) {
    const auto path = session_worktree_path(root(), project(), branch);
    std::filesystem::create_directories(path.parent_path());
    repo_.git("worktree add -q -b " + branch + " " + qz::testing::shell_quote(path.string()));
    if (with_proof) {
      EXPECT_TRUE(publish_cleanup_proof(path).has_value());
    }
    return path;
  }

  // A managed worktree whose `git worktree add` was SIGKILLed half-way
  // through its checkout: registered, locked "initializing", no index, no
  // file checked out, a stale index.lock. A smudge filter kills the add and
  // its checkout; the filter is configured for that one command only.
  std::filesystem::path add_interrupted_worktree(const std::string& branch) {
    const auto path = session_worktree_path(root(), project(), branch);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(project() / ".git" / "info" / "attributes", std::ios::app) << "* filter=interrupt\n";
    const std::string kill = "kill -9 $(awk '{print $4}' /proc/$PPID/stat) $PPID";
    const std::string command = "cd " + qz::testing::shell_quote(project().string()) + " && git -c filter.interrupt.smudge=" +
                                qz::testing::shell_quote(kill) + " worktree add -q -b " + branch + " " +
                                qz::testing::shell_quote(path.string()) + " >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
    std::filesystem::remove(project() / ".git" / "info" / "attributes");
    await_no_users(path);
    return path;
  }

  // The add ends first; the killed checkout and its filter, which work in the
  // folder, end moments later (on a busy machine, many moments). A removal
  // keeps a folder in use, so the cases start once nothing uses it.
  static void await_no_users(const std::filesystem::path& folder) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto users = process::find_directory_users(folder);
      if (users.has_value() && users->empty()) return;
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << folder << " is still in use: "
                      << (users.has_value() ? "process " + std::to_string(users->front().pid)
                                            : users.error().display());
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  static void git_in(const std::filesystem::path& folder, const std::string& args) {
    const std::string command = "cd " + qz::testing::shell_quote(folder.string()) + " && git " + args + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "git " << args;
  }

  // An ignore rule of the repository, shared by all its worktrees.
  void exclude(const std::filesystem::path& /*checkout*/, const std::string& pattern) const {
    std::ofstream(project() / ".git" / "info" / "exclude", std::ios::app) << pattern << "\n";
  }

  static void remove_proof(const std::filesystem::path& checkout) {
    auto git_dir = resolve_managed_checkout_git_dir(checkout);
    ASSERT_TRUE(git_dir.has_value());
    std::filesystem::remove(*git_dir / std::string(kCleanupProofTag));
  }

  [[nodiscard]] bool registered(const std::filesystem::path& checkout) const {
    for (const auto& entry : git::read_worktree_list(project())) {
      if (std::filesystem::path(entry.path) == checkout) return true;
    }
    return false;
  }

  [[nodiscard]] static ino_t inode_of(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }
};

}  // namespace qz::worktree::testing
