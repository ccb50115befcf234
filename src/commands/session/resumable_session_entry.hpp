#pragma once
// ResumableSessionEntry: a stored session as the Resume, history and crash
// recovery lists show it: the row's resume fields plus its latest changelog
// headlines. Snake-case keys, absent values written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::storage {
class Database;
}

namespace qz::commands {

struct ResumableSessionEntry {
  std::string session_id;
  std::string name;
  std::string project_path;
  std::optional<std::string> model;
  std::string closed_at;
  std::string cli_session_id;
  std::int32_t icon_index = 0;
  std::vector<std::string> recent_headlines;  // up to 5, newest first
  std::int32_t changelog_entry_count = 0;
  bool has_stored_messages = false;
  std::string agent_id;
  std::optional<std::string> goal_summary;
  bool goal_pinned = false;
  bool is_pinned = false;
  bool auto_continue = false;
  std::optional<std::string> last_finished_at;
  std::optional<std::string> last_seen_at;
  std::string isolation;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::optional<std::string> base_tree_sha;
  std::optional<std::string> team_role;
};

// The entry of a row under the given close time and resume token, with the
// session's five newest changelog headlines and its entry count; a failed
// headline lookup gives none and 0 (never an error). Blocking.
[[nodiscard]] ResumableSessionEntry build_resumable_entry(storage::Database& database,
                                                          const storage::PersistedSession& row, std::string closed_at,
                                                          std::string cli_session_id);

// The resumable lists' entry: only a row that has both a resume token (an
// empty one counts) and a close time yields one.
[[nodiscard]] std::optional<ResumableSessionEntry> resumable_entry_of_closed_row(storage::Database& database,
                                                                                const storage::PersistedSession& row);

}  // namespace qz::commands

template <>
struct qz::json::RecordTraits<qz::commands::ResumableSessionEntry> {
  using R = commands::ResumableSessionEntry;
  static constexpr std::string_view name = "ResumableSessionEntry";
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
