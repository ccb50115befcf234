#pragma once
// The diff of one recorded turn, run on the blocking pool (it starts up to
// 101 gits).

#include <string>

#include "changelog/changelog_service.hpp"
#include "core/result.hpp"
#include "git/diffs/git_diff_result.hpp"

namespace qz::commands {

Result<git::GitDiffResult, std::string> changelog_turn_diff(changelog::ChangelogService& service,
                                                            std::string session_id, std::string entry_id,
                                                            std::string project_path);

}  // namespace qz::commands
