#pragma once
// Shared by the index and hunk tests: a text file whose lines can be
// changed one by one (so its diff has separate hunks), git's output, and
// what a hunk action may have left in the git folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "git/runner/git_wrappers.hpp"
#include "support/git_repo.hpp"
#include "support/result_matchers.hpp"

namespace qz::git::index_testing {

// "line 1\n" ... "line <count>\n", with lines `changed_a` and `changed_b`
// reading "changed <n>" instead.
inline std::string numbered_lines(int count, int changed_a = -1, int changed_b = -1) {
  std::string text;
  for (int line = 1; line <= count; ++line) {
    text += (line == changed_a || line == changed_b) ? "changed " + std::to_string(line) + "\n"
                                                     : "line " + std::to_string(line) + "\n";
  }
  return text;
}

inline std::string git_out(const std::filesystem::path& repo, const GitArgs& args) {
  auto out = run_git_checked(repo, args);
  EXPECT_THAT(out, testing::IsOk());
  return out.value_or("");
}

// The lock and private files of a hunk action found in the git folder.
inline std::vector<std::string> index_leftovers(const testing::GitRepo& repo) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(repo.path() / ".git")) {
    const std::string name = entry.path().filename().string();
    if (name == "index.lock" || name.starts_with("quillarbor-") || name.starts_with(".index.")) found.push_back(name);
  }
  return found;
}

}  // namespace qz::git::index_testing
