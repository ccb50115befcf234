/*
 * Translates file change items into tool uses, their results and permission denials.
 * map_file_changes reads the item into entries, and the event functions then number those entries
 * by position. All ids come from file_change_tool_use_id, so a start and its result match only if
 * both are given the same item id and the same entry count. Nothing is kept between calls; the
 * caller must bring that count along.
 */
#include "agents/codex/translation/codex_file_changes.hpp"

#include <fmt/core.h>

#include "agents/codex/translation/codex_translation_internal.hpp"

namespace qz::agents::codex {

namespace fe = agents::frontend_event;
using namespace translation_detail;

namespace {

const json::Value* member_at(const json::Value& value, std::string_view outer, std::string_view inner) {
  const json::Value* first = value.find(outer);
  return first != nullptr ? first->find(inner) : nullptr;
}

}  // namespace

// An entry without a path is dropped. A missing or non-text kind counts as "update", and only
// "add" becomes "Write", so a deletion is shown as "Edit" with its kind in the input.
std::optional<FileChangeTool> map_file_change_entry(const json::Value& element) {
  const std::string* path = text_member(element, "path");
  if (path == nullptr || path->empty()) return std::nullopt;
  const json::Value* kind_value = member_at(element, "kind", "type");
  const std::string kind = kind_value != nullptr && kind_value->is_string() ? *kind_value->as_string() : "update";
  const json::Value* move = member_at(element, "kind", "move_path");
  // Stays null unless a non-empty text is found, so the input has the "move_path" key either way.
  json::Value move_path;
  if (move != nullptr && move->is_string() && !move->as_string()->empty()) move_path = *move;
  json::Object input;
  input.reserve(4);
  input.append_unchecked("path", *path);
  input.append_unchecked("move_path", std::move(move_path));
  input.append_unchecked("kind", kind);
  input.append_unchecked("diff", copy_or_null(element, "diff"));
  return FileChangeTool{kind == "add" ? "Write" : "Edit", json::Value(std::move(input))};
}

// Reads two shapes. A "changes" array gives one tool per usable entry, possibly none; without an
// array, the item itself is one change and always gives one tool, even with an empty path.
std::vector<FileChangeTool> map_file_changes(const json::Value& item) {
  std::vector<FileChangeTool> tools;
  const json::Value* changes = item.find("changes");
  if (changes != nullptr && changes->is_array()) {
    for (const json::Value& element : *changes->as_array()) {
      if (auto tool = map_file_change_entry(element)) tools.push_back(std::move(*tool));
    }
    return tools;
  }
  const std::string* change_kind = text_member(item, "changeKind");
  json::Object input;
  input.append_unchecked("path", text_or(item, "path", ""));
  input.append_unchecked("diff", copy_or_null(item, "diff"));
  tools.push_back(
      FileChangeTool{change_kind != nullptr && *change_kind == "create" ? "Write" : "Edit", json::Value(std::move(input))});
  return tools;
}

// The count is that of the mapped entries, not of the raw array, as dropped entries take no
// position. Item "i7" with three entries gives "i7:change:0" to "i7:change:2"; with one it is just
// "i7".
std::string file_change_tool_use_id(std::string_view item_id, std::size_t count, std::size_t position) {
  if (count == 1) return std::string(item_id);
  return fmt::format("{}:change:{}", item_id, position);
}

CodexEvents file_change_tool_use_events(std::string_view session_id, const std::string& item_id,
                                        const json::Value& item) {
  std::vector<FileChangeTool> tools = map_file_changes(item);
  CodexEvents events;
  events.reserve(tools.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    // Moving an entry's name and input out leaves the vector's size alone, so each id is built
    // with the same count.
    events.emplace_back(fe::ToolUseStart{session_id, file_change_tool_use_id(item_id, tools.size(), i),
                                         std::move(tools[i].tool_name), std::move(tools[i].input)});
  }
  return events;
}

// Builds the same id as the tool use at this position, so the denial can be tied to it. The path
// is renamed to "file_path" here, and kind and diff are left out.
std::optional<agents::PermissionDenial> file_change_start_input(std::size_t count, std::string_view item_id,
                                                                     std::size_t position,
                                                                     const FileChangeTool& entry) {
  const std::string* path = text_member(entry.input, "path");
  if (path == nullptr || path->empty()) return std::nullopt;
  json::Object input;
  input.append_unchecked("file_path", *path);
  input.append_unchecked("move_path", copy_or_null(entry.input, "move_path"));
  return agents::PermissionDenial{entry.tool_name, file_change_tool_use_id(item_id, count, position),
                                       json::Value(std::move(input))};
}

// One item has one outcome, so each of its entries gets the same content and error flag; a count
// of 0 gives no events.
CodexEvents file_change_tool_results(std::string_view session_id, std::string_view item_id, std::size_t count,
                                     const std::optional<std::string>& content, bool is_error) {
  CodexEvents events;
  events.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    events.emplace_back(fe::ToolResult{session_id, file_change_tool_use_id(item_id, count, i), content, is_error});
  }
  return events;
}

}  // namespace qz::agents::codex
