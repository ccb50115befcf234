#pragma once
// The wire form of `PersistedSession`: an object whose keys are the field
// names in declaration order, an absent value written as null.

#include "core/json/record.hpp"
#include "storage/records/session_rows.hpp"

template <>
struct qz::json::RecordTraits<qz::storage::PersistedSession> {
  using R = storage::PersistedSession;
  static constexpr std::string_view name = "PersistedSession";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("name", &R::name), field("project_path", &R::project_path),
      field("status", &R::status), field("created_at", &R::created_at), field("model", &R::model),
      field("icon_index", &R::icon_index), field("cli_session_id", &R::cli_session_id),
      field("closed_at", &R::closed_at), field("has_stored_messages", &R::has_stored_messages),
      field("agent_id", &R::agent_id), field("goal_summary", &R::goal_summary), field("goal_pinned", &R::goal_pinned),
      field("is_pinned", &R::is_pinned), field("auto_continue", &R::auto_continue),
      field("last_finished_at", &R::last_finished_at), field("last_seen_at", &R::last_seen_at),
      field("isolation", &R::isolation), field("worktree_path", &R::worktree_path), field("branch", &R::branch),
      field("base_tree_sha", &R::base_tree_sha), field("had_activity", &R::had_activity),
      field("team_role", &R::team_role));
};
