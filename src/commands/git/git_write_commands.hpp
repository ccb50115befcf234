#pragma once
// The git panel's commit, discard and conflict commands: synchronous arms
// whose bodies (src/git/commit, discard, conflicts) run on the blocking
// pool; a failing body rejects with the GitOpError object.

#include <vector>

#include "ipc/command_binding.hpp"

namespace qz::commands {

[[nodiscard]] std::vector<ipc::CommandBinding> git_write_commands();

}  // namespace qz::commands
