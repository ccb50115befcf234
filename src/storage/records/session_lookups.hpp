#pragma once
// Session row lookups: column groups of one session's row, its status, the message
// presence test, the next icon index and the sessions still marked open.
// Single-row lookups return nullopt for an unknown id; every other failure
// (a NULL `project_path`, text in a flag column, ...) is the method's
// sentence + detail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::storage {

class Database;

struct SessionWorkspaceInfo {
  std::string project_path;
  std::string isolation;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::optional<std::string> base_tree_sha;
  friend bool operator==(const SessionWorkspaceInfo&, const SessionWorkspaceInfo&) = default;
};

struct SessionWorktreeInfo {
  std::string project_path;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  friend bool operator==(const SessionWorktreeInfo&, const SessionWorktreeInfo&) = default;
};

struct SessionRuntimeConfig {
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
  friend bool operator==(const SessionRuntimeConfig&, const SessionRuntimeConfig&) = default;
};

// "Get session workspace info failed: " + error.
Result<std::optional<SessionWorkspaceInfo>> get_session_workspace_info(Database& database, std::string_view session_id);
// "Get session worktree info failed: " + error.
Result<std::optional<SessionWorktreeInfo>> get_session_worktree_info(Database& database, std::string_view session_id);
// "Get session runtime config failed: " + error.
Result<std::optional<SessionRuntimeConfig>> get_session_runtime_config(Database& database, std::string_view session_id);
// The stored `status` text ("closed", "errored", "running", ...).
// "Get session status failed: " + error.
Result<std::optional<std::string>> get_session_status(Database& database, std::string_view session_id);
// "Get session pinned failed: " / "Get session auto_continue failed: " + error.
Result<std::optional<bool>> get_session_pinned(Database& database, std::string_view session_id);
Result<std::optional<bool>> get_session_auto_continue(Database& database, std::string_view session_id);

// Whether a stored message belongs to the session. "Query failed: " + error.
Result<bool> session_has_messages(Database& database, std::string_view session_id);
// The number of sessions modulo 10. "Count failed: " + error.
Result<std::int32_t> next_session_icon_index(Database& database);
// Ids of the sessions with `was_open` = 1, oldest first.
// "Prepare failed: " / "Query failed: " / "Row error: " + error.
Result<std::vector<std::string>> list_open_session_ids(Database& database);

}  // namespace qz::storage
