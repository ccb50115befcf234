/*
 * Pairs a plain value struct with the table that gives each of its members a JSON key. The struct
 * holds data only, and a listing fills it before the record codec reads it through the table's
 * member pointers. A member added to the struct alone stays out of the JSON until the table names
 * it too.
 */
#pragma once
// One past or recent session as the history listings hand it to the
// interface. Unlike most wire records its keys are snake_case; every key is
// always written, unknown values as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::sessions {

// Absence has two forms here. An optional member can be missing, while a plain string such as
// closed_at or agent_id can only be empty, so a reader has to test those for "".
struct SessionHistoryEntry {
  std::string session_id;
  std::string name;
  std::string project_path;
  std::optional<std::string> model = {};
  std::string closed_at = {};
  std::string cli_session_id = {};
  std::int32_t icon_index = 0;
  std::vector<std::string> recent_headlines = {};
  std::int32_t changelog_entry_count = 0;
  bool has_stored_messages = false;
  std::string agent_id = {};
  std::optional<std::string> goal_summary = {};
  bool goal_pinned = false;
  bool is_pinned = false;
  bool auto_continue = false;
  std::optional<std::string> last_finished_at = {};
  std::optional<std::string> last_seen_at = {};
  std::string isolation = {};
  std::optional<std::string> worktree_path = {};
  std::optional<std::string> branch = {};
  std::optional<std::string> base_tree_sha = {};
  std::optional<std::string> team_role = {};
  // Compares member by member, so a new member joins the comparison by itself, and
  // recent_headlines must match in order as well as in content.
  friend bool operator==(const SessionHistoryEntry&, const SessionHistoryEntry&) = default;
};

}  // namespace qz::sessions

template <>
struct qz::json::RecordTraits<qz::sessions::SessionHistoryEntry> {
  using R = sessions::SessionHistoryEntry;
  static constexpr std::string_view name = "SessionHistoryEntry";
  // Each key is spelled like its member, but the two are tied only by the pointer beside the key:
  // renaming a member leaves the wire key as it was.
  static constexpr auto fields = std::make_tuple(
      field("session_id", &R::session_id), field("name", &R::name), field("project_path", &R::project_path),
      field("model", &R::model), field("closed_at", &R::closed_at), field("cli_session_id", &R::cli_session_id),
      field("icon_index", &R::icon_index), field("recent_headlines", &R::recent_headlines),
      field("changelog_entry_count", &R::changelog_entry_count),
      field("has_stored_messages", &R::has_stored_messages), field("agent_id", &R::agent_id),
      field("goal_summary", &R::goal_summary), field("goal_pinned", &R::goal_pinned),
      field("is_pinned", &R::is_pinned), field("auto_continue", &R::auto_continue),
      field("last_finished_at", &R::last_finished_at), field("last_seen_at", &R::last_seen_at),
      field("isolation", &R::isolation), field("worktree_path", &R::worktree_path), field("branch", &R::branch),
      field("base_tree_sha", &R::base_tree_sha), field("team_role", &R::team_role));
};
