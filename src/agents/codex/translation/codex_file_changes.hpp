#pragma once
// Codex fileChange items as the interface's file tools: one "Edit" or
// "Write" per changed file, with tool-use ids that the start, the completion
// and the sandbox-denial handling compute alike (the item id for a single
// entry, "{item id}:change:{position}" otherwise). Pure; no state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agents/codex/translation/codex_translation.hpp"
#include "agents/events/permission_denial.hpp"
#include "core/json/value.hpp"

namespace qz::agents::codex {

struct FileChangeTool {
  std::string tool_name;  // "Edit" or "Write"
  json::Value input;      // {path, move_path, kind, diff} or, single-change form, {path, diff}
};

[[nodiscard]] std::optional<FileChangeTool> map_file_change_entry(const json::Value& element);
[[nodiscard]] std::vector<FileChangeTool> map_file_changes(const json::Value& item);
[[nodiscard]] std::string file_change_tool_use_id(std::string_view item_id, std::size_t count,
                                                  std::size_t position);

[[nodiscard]] CodexEvents file_change_tool_use_events(std::string_view session_id, const std::string& item_id,
                                                      const json::Value& item);
// The denial of one entry, or nothing when it has no path.
[[nodiscard]] std::optional<agents::PermissionDenial> file_change_start_input(std::size_t count,
                                                                                   std::string_view item_id,
                                                                                   std::size_t position,
                                                                                   const FileChangeTool& entry);
[[nodiscard]] CodexEvents file_change_tool_results(std::string_view session_id, std::string_view item_id,
                                                   std::size_t count, const std::optional<std::string>& content,
                                                   bool is_error);

}  // namespace qz::agents::codex
