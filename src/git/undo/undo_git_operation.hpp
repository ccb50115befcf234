#pragma once
// Reverting an earlier guarded git write from the undo token it returned:
// a pull or merge goes back to the commit before it (keeping nothing the
// write did not bring), a commit is reset softly (its file changes stay),
// a switch returns to the previous branch, a created branch is removed
// after the checkout returns to where it was, and a deleted branch is made
// again at its old tip. The token is first checked against the checkout
// (HEAD and branch exactly as the write left them) and, except for a
// branch restore, the working tree must be clean.
//
// Holds the repository's in-process mutex from the first git command to
// the result. Blocking: run on the blocking pool inside the caller's
// worktree lifecycle lock. The result never carries a new token.

#include <filesystem>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

Result<GitOpResult, GitOpError> undo_git_operation(const std::filesystem::path& folder, const UndoToken& token);

// The same; the name the recovery of recorded git operations applies a
// stored token by.
Result<GitOpResult, GitOpError> apply_undo_token(const std::string& checkout, const UndoToken& token);

// Refuses (unsafeUndo) a token that no longer describes the checkout: no
// expected HEAD, HEAD moved, another branch checked out, or, when
// `require_clean` is set, uncommitted changes (listed in `files`).
Result<void, GitOpError> check_undo_token_current(const std::filesystem::path& folder, const UndoToken& token,
                                                  bool require_clean);

}  // namespace qz::git
