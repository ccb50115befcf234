#pragma once
// Exact copies of files in a checkout's git folder (its index and the
// files git keeps while a merge waits: MERGE_HEAD, MERGE_MSG, MERGE_MODE,
// MERGE_AUTOSTASH, AUTO_MERGE), taken before a commit may change them and
// put back byte for byte, or removed again when they did not exist, when
// the pending merge has to be restored. Blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct GitDirFileSnapshot {
  std::filesystem::path path;
  std::optional<std::string> bytes;  // absent: the file did not exist
};

// The index and the five merge files, in that order.
[[nodiscard]] const std::vector<std::string>& pending_merge_file_names();

// unknown "Couldn't inspect the pending merge." when git cannot name the
// path, "Couldn't snapshot the pending merge safely." when it exists but
// cannot be read.
Result<GitDirFileSnapshot, GitOpError> snapshot_git_dir_file(const std::filesystem::path& checkout,
                                                             const std::string& name);

// Every snapshot put back in order, going on after a failure; the failure
// texts joined by "; ".
Result<void, std::string> restore_git_dir_snapshots(const std::vector<GitDirFileSnapshot>& snapshots);

}  // namespace qz::git
