#pragma once
// Small helpers shared by the expert git tests.

#include <string>

#include "core/white_space.hpp"
#include "support/git_repo.hpp"

namespace qz::testing {

// The trimmed standard output of "git <args>" in the repository.
inline std::string git_line(const GitRepo& repo, const std::string& args) {
  return std::string(trim_white_space(repo.git_output(args)));
}

}  // namespace qz::testing
