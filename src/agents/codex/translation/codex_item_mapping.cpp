// Item start and completion: tool-like items as tool uses and results,
// messages and reasoning as completed text, compaction, review mode and hook
// prompts as their own events. The in-flight table keeps each started item
// (and its delta text) until its completion takes it out.

#include <fmt/core.h>

#include "agents/codex/codex_thread_state.hpp"
#include "agents/codex/translation/codex_event_builders.hpp"
#include "agents/codex/translation/codex_file_changes.hpp"
#include "agents/codex/translation/codex_translation_internal.hpp"
#include "core/json/writer.hpp"
#include "core/log/log.hpp"

namespace qz::agents::codex::translation_detail {

namespace fe = agents::frontend_event;

namespace {

json::Value single_key_input(std::string_view key, json::Value value) {
  json::Object input;
  input.append_unchecked(std::string(key), std::move(value));
  return json::Value(std::move(input));
}

// The text elements of an array member joined with blank lines; none when
// the member is no array or holds no text.
std::optional<std::string> joined_texts(const json::Value& item, std::string_view key) {
  const json::Value* member = item.find(key);
  const json::Array* parts = member != nullptr ? member->as_array() : nullptr;
  if (parts == nullptr) return std::nullopt;
  std::optional<std::string> joined;
  // Parts that are not text are skipped: ["a", 3, "b"] gives "a", a blank line and "b". An array
  // without text leaves the result unset, which lets full_thinking go on to its next source.
  for (const json::Value& part : *parts) {
    const std::string* text = part.as_string();
    if (text == nullptr) continue;
    if (joined) {
      joined->append("\n\n");
      joined->append(*text);
    } else {
      joined = *text;
    }
  }
  return joined;
}

// The item's text, else the delta text gathered for it, else empty.
std::string text_or_record(const json::Value& item, const std::optional<InFlightItem>& record) {
  if (const std::string* text = text_member(item, "text")) return *text;
  return record ? record->text : std::string();
}

// Prefers the full content, then the summary as an array, then the summary as one text, and last
// the item's text or the gathered deltas.
std::string full_thinking(const json::Value& item, const std::optional<InFlightItem>& record) {
  if (auto content = joined_texts(item, "content")) return std::move(*content);
  if (auto summary = joined_texts(item, "summary")) return std::move(*summary);
  if (const std::string* summary = text_member(item, "summary")) return *summary;
  return text_or_record(item, record);
}

// The first present output member decides, even when it is null.
std::optional<std::string> tool_output(const json::Value& item, bool is_command,
                                       const std::optional<InFlightItem>& record) {
  for (const std::string_view key : {"aggregatedOutput", "output", "result"}) {
    const json::Value* member = item.find(key);
    if (member == nullptr) continue;
    if (const std::string* text = member->as_string()) return *text;
    // Stops at a member that is present but no text. With "aggregatedOutput" null and "output"
    // set, "output" is not read; a command then falls back to its gathered delta text, and other
    // tools report no content.
    break;
  }
  if (is_command && record && !record->text.empty()) return record->text;
  return std::nullopt;
}

// Joins text and image parts with blank lines, in their order, with images as Markdown links.
// Parts of another type, or without the member their type needs, are skipped; if none is left the
// result has no content.
std::optional<std::string> dynamic_tool_content(const json::Value& item) {
  const json::Value* items = item.find("contentItems");
  const json::Array* parts = items != nullptr ? items->as_array() : nullptr;
  if (parts == nullptr) return std::nullopt;
  std::optional<std::string> content;
  for (const json::Value& part : *parts) {
    const std::string* type = text_member(part, "type");
    if (type == nullptr) continue;
    std::string piece;
    if (const std::string* url = text_member(part, "imageUrl"); *type == "inputImage" && url != nullptr) {
      piece = fmt::format("![dynamic tool output]({})", *url);
    } else if (const std::string* text = text_member(part, "text"); *type == "inputText" && text != nullptr) {
      piece = *text;
    } else {
      continue;
    }
    if (content) {
      content->append("\n\n");
      content->append(piece);
    } else {
      content = std::move(piece);
    }
  }
  return content;
}

CodexEvents one(agents::FrontendEvent event) {
  CodexEvents events;
  events.push_back(std::move(event));
  return events;
}

// Gives the events for an item's start. Types not listed, such as "agentMessage", "reasoning" and
// "plan", give none here and are reported by completed_events. The id passed on is the one the
// matching result will carry.
CodexEvents started_events(const CodexTranslationContext& context, const std::string& type, const std::string& id,
                           const json::Value& item) {
  const std::string_view sid = context.session_id;
  if (type == "commandExecution") {
    json::Object input;
    input.append_unchecked("command", text_or(item, "command", ""));
    input.append_unchecked("cwd", text_or(item, "cwd", ""));
    return one(fe::ToolUseStart{sid, id, "Bash", json::Value(std::move(input))});
  }
  if (type == "fileChange") return file_change_tool_use_events(sid, id, item);
  if (type == "mcpToolCall") {
    // Server "git" with tool "log" becomes "mcp__git__log"; a missing part shows as "?".
    std::string name = fmt::format("mcp__{}__{}", text_or(item, "serverName", "?"), text_or(item, "toolName", "?"));
    return one(fe::ToolUseStart{sid, id, std::move(name), copy_or_null(item, "arguments")});
  }
  if (type == "dynamicToolCall") {
    const std::string tool = text_or(item, "tool", "?");
    const std::string* space = text_member(item, "namespace");
    // An absent or empty namespace is left out with its separator: "dyn__tool" rather than
    // "dyn____tool".
    std::string name = space != nullptr && !space->empty() ? fmt::format("dyn__{}__{}", *space, tool)
                                                           : fmt::format("dyn__{}", tool);
    return one(fe::ToolUseStart{sid, id, std::move(name), copy_or_null(item, "arguments")});
  }
  if (type == "webSearch") {
    return one(fe::ToolUseStart{sid, id, "WebSearch", single_key_input("query", text_or(item, "query", ""))});
  }
  if (type == "imageView") {
    return one(fe::ToolUseStart{sid, id, "Read", single_key_input("file_path", text_or(item, "filePath", ""))});
  }
  if (type == "imageGeneration") {
    return one(fe::ToolUseStart{sid, id, "ImageGeneration",
                                single_key_input("revisedPrompt", copy_or_null(item, "revisedPrompt"))});
  }
  if (type == "collabAgentToolCall") {
    json::Array receivers;
    if (const json::Value* ids = item.find("receiverThreadIds"); ids != nullptr && ids->is_array()) {
      for (const json::Value& receiver : *ids->as_array()) {
        // Only text ids are kept, in line with register_spawned_child_agent, which also skips
        // other values.
        if (receiver.is_string()) receivers.push_back(receiver);
      }
    }
    json::Object input;
    input.append_unchecked("tool", text_or(item, "tool", "?"));
    input.append_unchecked("receiverThreadIds", std::move(receivers));
    input.append_unchecked("prompt", copy_or_null(item, "prompt"));
    input.append_unchecked("model", copy_or_null(item, "model"));
    input.append_unchecked("reasoningEffort", copy_or_null(item, "reasoningEffort"));
    CodexEvents events = one(fe::ToolUseStart{sid, id, "AgentCoordination", json::Value(std::move(input))});
    // Called after the tool use is in the list, so the child's start event follows the tool use
    // that spawned it.
    register_spawned_child_agent(context, item, events);
    return events;
  }
  if (type == "subAgentActivity") return map_codex_subagent_activity(context, item);
  if (type == "contextCompaction") {
    QZ_LOG_INFO(kTranslationTarget, "[codex {}] contextCompaction started (item/started)", sid);
    return one(fe::CompactingStatus{sid, true, std::nullopt});
  }
  return {};
}

// Gives the events for an item's end. The record is what the start left in the in-flight table; it
// is empty when no start was seen, and each branch then relies on the completed item alone.
CodexEvents completed_events(const CodexTranslationContext& context, const std::string& type, const std::string& id,
                             const json::Value& item, const std::string& status,
                             const std::optional<InFlightItem>& record) {
  const std::string_view sid = context.session_id;
  const bool succeeded = status == "completed";
  if (type == "commandExecution" || type == "mcpToolCall" || type == "webSearch" || type == "imageView") {
    return one(fe::ToolResult{sid, id, tool_output(item, type == "commandExecution", record), !succeeded});
  }
  if (type == "fileChange") {
    // The count comes from the started item when there is one, because the tool-use ids were built
    // from it. If two files were started and the completion lists only one, there are still two
    // results, for ":change:0" and ":change:1", and no tool use is left open.
    const json::Value& counted = record && record->item ? *record->item : item;
    const std::size_t count = map_file_changes(counted).size();
    std::optional<std::string> content;
    for (const std::string_view key : {"output", "result"}) {
      // As in tool_output, the first member present decides, even if it holds no text.
      if (const json::Value* member = item.find(key)) {
        if (const std::string* text = member->as_string()) content = *text;
        break;
      }
    }
    return file_change_tool_results(sid, id, count, content, !succeeded);
  }
  if (type == "imageGeneration") {
    const std::string* path = text_member(item, "savedPath");
    // "result" stands in only when "savedPath" is no text at all; an empty "savedPath" is taken as
    // it is and gives a result without content.
    if (path == nullptr) path = text_member(item, "result");
    std::optional<std::string> content;
    if (path != nullptr && !path->empty()) content = fmt::format("![Generated]({})", *path);
    return one(fe::ToolResult{sid, id, std::move(content), !succeeded});
  }
  if (type == "dynamicToolCall") {
    const json::Value* success = item.find("success");
    // An explicit boolean "success" outranks the item's status; the status decides only when there
    // is none.
    const bool ok = success != nullptr && success->is_bool() ? *success->as_bool() : succeeded;
    return one(fe::ToolResult{sid, id, dynamic_tool_content(item), !ok});
  }
  if (type == "collabAgentToolCall") {
    const json::Value* states = item.find("agentsStates");
    std::string content = "agents: " + (states != nullptr ? json::to_string(*states) : std::string("null"));
    // Reads the item's own status instead of the parameter, which the caller fills with
    // "completed" when the item has none. Here a missing status therefore counts as an error.
    const std::string* own_status = text_member(item, "status");
    return one(fe::ToolResult{sid, id, std::move(content), own_status == nullptr || *own_status != "completed"});
  }
  if (type == "agentMessage") return one(fe::TextComplete{sid, text_or_record(item, record)});
  if (type == "reasoning") return one(fe::ThinkingComplete{sid, full_thinking(item, record)});
  if (type == "plan") {
    CodexEvents events;
    // The start of a plan item gives no event, so both halves of the tool use are sent here, in
    // this order, with the text known only now. The result is not an error, whatever the status.
    events.emplace_back(fe::ToolUseStart{sid, id, "ExitPlanMode", single_key_input("plan", text_or_record(item, record))});
    events.emplace_back(fe::ToolResult{sid, id, std::nullopt, false});
    return events;
  }
  if (type == "contextCompaction") {
    QZ_LOG_INFO(kTranslationTarget, "[codex {}] contextCompaction completed (item/completed status={})", sid, status);
    // Only "completed" counts as success. Any other status becomes a process error that names it,
    // so a failed compaction is not shown as finished.
    if (succeeded) return one(fe::CompactComplete{sid, "auto", count_member(item, "preTokens"), std::nullopt});
    return one(fe::ProcessError{sid, fmt::format("Context compaction failed (Codex reported status: {})", status),
                                std::nullopt, std::nullopt});
  }
  if (type == "enteredReviewMode") return one(fe::ReviewModeEntered{sid, id, text_or(item, "review", "")});
  if (type == "exitedReviewMode") return one(fe::ReviewModeExited{sid, id, text_or(item, "review", "")});
  if (type == "hookPrompt") {
    const json::Value* fragments = item.find("fragments");
    if (fragments == nullptr || !fragments->is_array()) return {};
    std::vector<fe::HookPromptFragment> kept;
    for (const json::Value& fragment : *fragments->as_array()) {
      if (auto read = hook_prompt_fragment(fragment)) kept.push_back(std::move(*read));
    }
    // A prompt whose fragments were all unusable gives no event rather than an empty one.
    if (kept.empty()) return {};
    return one(fe::HookPrompt{sid, id, std::move(kept)});
  }
  if (type == "subAgentActivity") return map_codex_subagent_activity(context, item);
  return {};
}

// The item's type and id when both are texts, after the own-thread filter
// that compaction items (and only they) pass through.
bool read_item_identity(const CodexTranslationContext& context, const json::Value& params, const json::Value& item,
                        std::string& type, std::string& id) {
  const std::string* type_text = text_member(item, "type");
  if (type_text != nullptr && *type_text == "contextCompaction" && !accepts_own_thread_notification(context, params)) {
    return false;
  }
  const std::string* id_text = text_member(item, "id");
  if (type_text == nullptr || id_text == nullptr) return false;
  // Written only once both texts are known, so on false the caller's strings are untouched.
  type = *type_text;
  id = *id_text;
  return true;
}

}  // namespace

// Records the item first and then builds its events, so that its completion can find the item and
// its gathered text.
CodexEvents map_codex_item_started(const CodexTranslationContext& context, const json::Value& params) {
  const json::Value& item = item_of(params);
  std::string type;
  std::string id;
  if (!read_item_identity(context, params, item, type, id)) return {};
  // A repeated start for the same id replaces the record and resets its delta text to empty. The
  // lock is a temporary that ends with this statement, so it is not held while started_events
  // runs.
  context.thread_state.in_flight_items().lock()->insert_or_assign(id, InFlightItem{std::string(), item});
  return started_events(context, type, id, item);
}

CodexEvents map_codex_item_completed(const CodexTranslationContext& context, const json::Value& params) {
  const json::Value& item = item_of(params);
  std::string type;
  std::string id;
  if (!read_item_identity(context, params, item, type, id)) return {};
  // A completion that names no status is taken as successful.
  const std::string status = text_or(item, "status", "completed");
  std::optional<InFlightItem> record;
  {
    // The lock lives only in this block. Extracting takes the record out of the table and hands it
    // over in one step, so finished items do not pile up and the events are built without the
    // lock.
    auto items = context.thread_state.in_flight_items().lock();
    if (auto node = items->extract(id); !node.empty()) record = std::move(node.mapped());
  }
  return completed_events(context, type, id, item, status, record);
}

}  // namespace qz::agents::codex::translation_detail
