#pragma once
// Reading "git status --porcelain=v1 -z" of a folder inside a repository
// into folder-relative change entries.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/status/worktree_source_changes.hpp"

namespace qz::git {

struct PorcelainStatus {
  std::vector<WorktreeSourceChange> changes;  // at most kMaxSourceChanges
  std::uint64_t tracked_count = 0;
  std::uint64_t untracked_count = 0;
  bool truncated = false;
};

// `prefix` is the folder's "git rev-parse --show-prefix" ("" or ending in "/").
Result<PorcelainStatus, std::string> parse_porcelain_status(std::string_view output, std::string_view prefix);

// The folder-relative form of one reported path; refuses paths outside the
// prefix, absolute ones, ill-formed UTF-8 and "", ".", ".." or ".git" components.
Result<std::string, std::string> normalize_status_path(std::string_view raw, std::string_view prefix);

}  // namespace qz::git
