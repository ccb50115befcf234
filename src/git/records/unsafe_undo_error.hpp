#pragma once
// The undo's safety refusals that carry files of their own: a GitOpError of
// kind UnsafeUndo with the user's sentence, no raw detail and the files.

#include <string>
#include <string_view>
#include <vector>

#include "git/records/git_op_error.hpp"

namespace qz::git {

inline constexpr std::string_view kUndoFirstCommitMessage =
    "The first commit cannot be safely undone from this action.";
inline constexpr std::string_view kUndoUncommittedFilesMessage =
    "There are new uncommitted files. Commit or discard them before undoing this Git action.";

// `message` copied, `files` taken over, `raw` empty.
[[nodiscard]] GitOpError unsafe_undo_error(std::string_view message, std::vector<std::string> files);

// The paths of `git status --porcelain` output, in git's order: each
// non-blank line's text after its two status columns and the blank, trimmed.
// Every line is read the same way, the first one included (its first status
// column may be a blank, which must not be trimmed away with the output).
[[nodiscard]] std::vector<std::string> uncommitted_files_from_status(std::string_view porcelain);

// The same from "git status --porcelain -z", whose names arrive unquoted and
// whole: each record's text after its status columns and the blank, as text
// (ill-formed bytes replaced). A rename or copy gives its new name; the
// source record that follows it is skipped.
[[nodiscard]] std::vector<std::string> uncommitted_files_from_status_z(std::string_view porcelain);

}  // namespace qz::git
