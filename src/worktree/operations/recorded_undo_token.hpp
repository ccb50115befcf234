#pragma once
// The undo token a git operation record carries, as the interface sends it
// (`undoTokenJson`) and as the record keeps it: JSON text read like the undo
// command's own token, except that an array names all eight values (the
// command's argument may stop after `undoable`), and that what an unknown key
// holds counts toward the nesting limit. Whitespace only may follow.

#include <string_view>

#include "core/json/json_error.hpp"
#include "core/result.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::worktree {

Result<git::UndoToken, json::JsonError> read_recorded_undo_token(std::string_view text);

}  // namespace qz::worktree
