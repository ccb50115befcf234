#pragma once
// Whether one side of a changed file may be staged or unstaged hunk by
// hunk, or only as a whole file, and the sentence that says why not.
// Runs git at most once (ls-files); blocking.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/changes/git_change_diff.hpp"
#include "git/changes/git_changes.hpp"

namespace qz::git {

// Nothing when the side is eligible; otherwise the reason for the user.
// `area` is the side the hunks come from: kUnstaged to stage them (the
// entry's unstaged kind decides), kStaged to unstage them (its staged kind).
[[nodiscard]] std::optional<std::string> check_hunk_eligibility(const std::filesystem::path& repo,
                                                                const GitChangeEntry& entry, GitChangeArea area,
                                                                std::string_view diff, bool binary, bool too_large);

}  // namespace qz::git
