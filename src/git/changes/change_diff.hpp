#pragma once
// get_git_change_diff's body and the steps the hunk commands repeat with
// it: the raw diff of one side of one path, its cut for the interface, and
// the git run they share. Blocking: call from the blocking pool.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/changes/git_change_diff.hpp"
#include "git/changes/git_changes.hpp"
#include "git/records/git_op_error.hpp"
#include "git/runner/git_wrappers.hpp"

namespace qz::git {

inline constexpr std::size_t kChangeDiffLimit = 1'000'000;

struct GitOutput {
  std::string stdout_text = {};  // whole, decoded leniently
  std::string stderr_text = {};  // trimmed; the runner's text when git did not finish
  bool success = false;
};

// Runs git (10 s) and never fails: a git that cannot run is success false.
[[nodiscard]] GitOutput run_git_output(const std::filesystem::path& repo, const GitArgs& args);

struct CappedDiff {
  std::string text;
  bool truncated = false;
};

// Whether git reported binary content: a line beginning "GIT binary patch"
// or "Binary files ".
[[nodiscard]] bool is_binary_diff(std::string_view diff);

// Up to 1,000,000 bytes unchanged; a longer text is cut at the last
// character boundary at or below that and gets "\n…[diff truncated]…".
[[nodiscard]] CappedDiff cap_diff_text(std::string text);

// The raw diff of `path` on one side, with the fixed option set (literal
// pathspecs, full index, Myers, three lines of context, no colour, no
// external diff or text conversion); a rename brings its source path. An
// untracked file is diffed against /dev/null. Refuses a side that no longer
// has changes (stalePreview) and a git that failed without output (unknown
// "Couldn't load the selected file diff.").
Result<std::string, GitOpError> load_side_diff(const std::filesystem::path& repo, const std::string& path,
                                               GitChangeArea area, const GitChangeEntry& entry,
                                               const std::vector<GitChangeEntry>& files);

// The body of get_git_change_diff: guards, a fresh change list, the side's
// diff with its hunks (or the reason there are none), cut for the wire.
Result<GitChangeDiff, GitOpError> load_git_change_diff(const std::filesystem::path& repo, const std::string& path,
                                                       GitChangeArea area);

}  // namespace qz::git
