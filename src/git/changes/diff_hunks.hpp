#pragma once
// Splitting a one-file unified diff into hunks that can each be applied on
// their own, with an identity that changes whenever anything the hunk
// depends on changes (side, path, file header, any byte of the hunk).
// Pure text work: nothing here runs git.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/changes/git_change_diff.hpp"

namespace qz::git {

// The diff's lines: split after each line feed, every line keeping its
// ending; a last line without one is a line too.
[[nodiscard]] std::vector<std::string_view> split_diff_lines(std::string_view text);

// The indexes of the lines that start with "@@ ".
[[nodiscard]] std::vector<std::size_t> hunk_start_lines(const std::vector<std::string_view>& lines);

// SHA-256 over a fixed 22-byte tag, NUL, the side ("staged"/"unstaged"),
// NUL, the path, NUL, the patch: 64 lower-case hex digits.
[[nodiscard]] std::string hunk_identity(GitChangeArea area, std::string_view path, std::string_view patch);

// The hunks in diff order, or the reason (a sentence for the user) why the
// text cannot be split safely: no hunk, not exactly one file, an unknown
// header or line, counts that disagree with the header.
Result<std::vector<GitDiffHunk>, std::string> parse_diff_hunks(GitChangeArea area, std::string_view path,
                                                               std::string_view diff);

}  // namespace qz::git
