#pragma once
// The workspace a Team lead had before its Team run started: kept in the
// run's configuration and restored when the run ends. What an unknown key
// holds counts toward the nesting limit of the text it is read from.

#include <optional>
#include <string>

#include "core/json/record.hpp"

namespace qz::sessions {

struct TeamLeadWorkspaceSnapshot {
  std::string isolation;  // "shared" or "worktree"
  std::optional<std::string> worktree_path = std::nullopt;
  std::optional<std::string> workspace_path = std::nullopt;  // the effective workspace
  std::optional<std::string> branch = std::nullopt;
  std::optional<std::string> base_tree_sha = std::nullopt;
  bool was_connected = false;
  friend bool operator==(const TeamLeadWorkspaceSnapshot&, const TeamLeadWorkspaceSnapshot&) = default;
};

}  // namespace qz::sessions

template <>
struct qz::json::RecordTraits<qz::sessions::TeamLeadWorkspaceSnapshot> {
  using R = sessions::TeamLeadWorkspaceSnapshot;
  static constexpr std::string_view name = "TeamLeadWorkspaceSnapshot";
  static constexpr bool skipped_values_nest = true;
  static constexpr auto fields = std::make_tuple(
      field("isolation", &R::isolation), field("worktreePath", &R::worktree_path),
      field("workspacePath", &R::workspace_path), field("branch", &R::branch), field("baseTreeSha", &R::base_tree_sha),
      field("wasConnected", &R::was_connected));
};
