#pragma once
// The request checks the clean-up preview and execution share: the
// arguments validated in their order and the admission measured for them.
// Blocking (file system, git): run on the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "worktree/disk/admission.hpp"
#include "worktree/disk/reattach_target.hpp"

namespace qz::worktree {

struct CleanupRequestArguments {
  std::string debug_session_id;
  std::string project_path;
  std::string isolation;
  std::optional<std::string> reattach_worktree_path;
  std::optional<std::string> reattach_branch;
  std::optional<std::uint64_t> required_bytes;
};

struct MeasuredCleanupRequest {
  std::filesystem::path project;  // canonical
  std::string project_text;
  std::string isolation;          // normalised
  std::optional<worktree::ReattachTarget> reattach_target;
  worktree::SessionDiskSpaceCheck admission;
};

// normalized_isolation, canonical_existing_directory ("projectPath"),
// validate_reattach_target, then measure_session_disk_space; the first
// failure's text.
Result<MeasuredCleanupRequest, std::string> measure_cleanup_request(const CleanupRequestArguments& arguments);

// Each id trimmed; blank ones dropped.
[[nodiscard]] std::set<std::string> trimmed_session_ids(const std::vector<std::string>& ids);

}  // namespace qz::worktree
