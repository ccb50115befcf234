#pragma once
// One running core per data directory. Two cores on one folder would share
// its database and stores, and the second would replace the first's
// shell-bridge.json (and delete it when it stops), leaving the first
// unreachable. So the start holds an exclusive flock on `instance.lock` in the
// data directory for the life of the process (the kernel lets go of it when
// the process ends, a crash included) and writes its pid there; a second
// start finds the lock taken and ends before it writes anything else.

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::lib {

inline constexpr const char* kInstanceLockFileName = "instance.lock";

// Takes the data directory's instance lock without waiting; the descriptor
// holds it. Fails with the fatal start-up line: the pid of the instance that
// holds it when another one does, else the failed step.
Result<fs::UniqueFd, std::string> lock_data_dir_for_this_instance(const std::filesystem::path& data_dir);

}  // namespace qz::lib
