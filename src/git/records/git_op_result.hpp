#pragma once
// GitOpResult: the success value of a guarded git write, and UndoToken, the
// token inside it that lets the guarded undo revert that write. Path and
// hunk staging never fill the token; a commit does. Tokens written before
// the last three fields existed come as arrays of five values.

#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::git {

struct UndoToken {
  std::string op;
  std::optional<std::string> prev_branch = std::nullopt;
  std::string prev_sha;
  std::optional<std::string> branch_name = std::nullopt;
  bool undoable = false;
  std::optional<std::string> expected_branch = std::nullopt;
  std::optional<std::string> expected_sha = std::nullopt;
  std::optional<std::string> branch_sha = std::nullopt;
  friend bool operator==(const UndoToken&, const UndoToken&) = default;
};

struct GitOpResult {
  std::string message;
  std::optional<UndoToken> undo = std::nullopt;
  std::optional<std::string> new_sha = std::nullopt;
  std::optional<std::string> branch = std::nullopt;
  friend bool operator==(const GitOpResult&, const GitOpResult&) = default;
};

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::UndoToken> {
  using R = git::UndoToken;
  static constexpr std::string_view name = "UndoToken";
  static constexpr auto fields = std::make_tuple(
      field("op", &R::op), field("prevBranch", &R::prev_branch), field("prevSha", &R::prev_sha),
      field("branchName", &R::branch_name), field("undoable", &R::undoable), field("expectedBranch", &R::expected_branch).with_default(),
      field("expectedSha", &R::expected_sha).with_default(), field("branchSha", &R::branch_sha).with_default());
};

template <>
struct RecordTraits<git::GitOpResult> {
  using R = git::GitOpResult;
  static constexpr std::string_view name = "GitOpResult";
  static constexpr auto fields = std::make_tuple(field("message", &R::message), field("undo", &R::undo),
                                                 field("newSha", &R::new_sha), field("branch", &R::branch));
};

}  // namespace qz::json
