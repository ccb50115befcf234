/*
 * Holds one session's data as a plain struct and, through a RecordTraits specialization, ties each
 * member to its JSON key for the generic record code.
 */
#pragma once
// SessionRecord: a session as get_session and create_session answer with it
// (snake-case keys).

#include <cstdint>
#include <optional>
#include <string>

#include "agents/agent_id.hpp"
#include "core/json/record.hpp"

namespace qz::agents {

struct SessionRecord {
  std::string id;
  AgentId agent_id = AgentId::kClaudeCode;
  std::string name;
  std::string project_path;
  std::string status;
  std::string created_at;
  std::optional<std::string> model;
  std::int32_t icon_index = 0;
  bool is_pinned = false;
  bool auto_continue = false;
  std::string isolation;
  std::optional<std::string> worktree_path;
  // This and the other optional members keep "no value" distinct from an empty string.
  std::optional<std::string> workspace_path;
  std::optional<std::string> branch;
  std::optional<std::string> base_tree_sha;
};

}  // namespace qz::agents

// The specialization sits outside qz::agents, as it belongs to a template of qz::json. A member
// added to the struct also needs an entry in `fields`; nothing here derives the list from the
// struct, and the keys are separate strings that renaming a member does not change.
template <>
struct qz::json::RecordTraits<qz::agents::SessionRecord> {
  using R = agents::SessionRecord;
  static constexpr std::string_view name = "SessionRecord";
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("agent_id", &R::agent_id), field("name", &R::name),
      field("project_path", &R::project_path), field("status", &R::status), field("created_at", &R::created_at),
      field("model", &R::model), field("icon_index", &R::icon_index), field("is_pinned", &R::is_pinned),
      field("auto_continue", &R::auto_continue), field("isolation", &R::isolation),
      field("worktree_path", &R::worktree_path), field("workspace_path", &R::workspace_path),
      field("branch", &R::branch), field("base_tree_sha", &R::base_tree_sha));
};
