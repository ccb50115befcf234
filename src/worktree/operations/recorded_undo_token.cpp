#include "worktree/operations/recorded_undo_token.hpp"

#include "core/json/codec.hpp"

namespace qz::worktree {
namespace {

// The same fields under the same name, with no defaults for an array to fall
// back on, and a nesting limit that counts what unknown keys hold.
struct RecordedUndoToken : git::UndoToken {};

}  // namespace
}  // namespace qz::worktree

template <>
struct qz::json::RecordTraits<qz::worktree::RecordedUndoToken> {
  using R = qz::worktree::RecordedUndoToken;
  static constexpr std::string_view name = "UndoToken";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(
      field("op", &R::op), field("prevBranch", &R::prev_branch), field("prevSha", &R::prev_sha),
      field("branchName", &R::branch_name), field("undoable", &R::undoable),
      field("expectedBranch", &R::expected_branch), field("expectedSha", &R::expected_sha),
      field("branchSha", &R::branch_sha));
};

namespace qz::worktree {

Result<git::UndoToken, json::JsonError> read_recorded_undo_token(std::string_view text) {
  QZ_TRY(RecordedUndoToken token, json::decode_text<RecordedUndoToken>(text));
  return static_cast<git::UndoToken>(std::move(token));
}

}  // namespace qz::worktree
