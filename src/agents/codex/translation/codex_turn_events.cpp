// Turn ends and error notifications: the turn's `turn_complete`, and error
// texts that tell the user what happened and what to do.

#include <fmt/core.h>

#include "agents/codex/codex_thread_state.hpp"
#include "agents/codex/translation/codex_event_builders.hpp"
#include "agents/codex/translation/codex_file_changes.hpp"
#include "agents/codex/translation/codex_translation_internal.hpp"
#include "core/log/log.hpp"
#include "core/text_debug.hpp"

namespace qz::agents::codex::translation_detail {

namespace fe = agents::frontend_event;

namespace {

// The camelCase key, else the snake_case one; the first present key decides.
std::optional<std::uint64_t> usage_count(const json::Value& usage, std::string_view camel, std::string_view snake) {
  const json::Value* value = usage.find(camel);
  if (value == nullptr) value = usage.find(snake);
  // With {"inputTokens": "12", "input_tokens": 12} the result is empty: the camelCase key is
  // present, so its string value decides and the other key is not tried.
  if (value == nullptr || !value->is_u64()) return std::nullopt;
  return value->unsigned_unchecked();
}

// A count that is missing or not a non-negative integer stays empty instead of becoming 0, so
// unknown and zero remain distinct.
agents::UsageInfo turn_usage(const json::Value& usage) {
  agents::UsageInfo info;
  info.input_tokens = usage_count(usage, "inputTokens", "input_tokens");
  info.output_tokens = usage_count(usage, "outputTokens", "output_tokens");
  info.cache_read_input_tokens = usage_count(usage, "cachedInputTokens", "cache_read_input_tokens");
  info.reasoning_output_tokens = usage_count(usage, "reasoningOutputTokens", "reasoning_output_tokens");
  return info;
}

CodexEvents one_error(std::string_view session_id, std::string text) {
  CodexEvents events;
  events.emplace_back(fe::ProcessError{session_id, std::move(text), std::nullopt, std::nullopt});
  return events;
}

// Explains a sandbox refusal through the item it hit. The error's `itemId` leads to the item in
// flight, whose type picks the form: denied paths for a file change, a tool result plus an error
// for a command. When the item can't be found or has another type, the generic message is used.
CodexEvents sandbox_refusal(const CodexTranslationContext& context, const json::Value& error,
                            const std::string& message) {
  const std::string_view sid = context.session_id;
  std::string generic = fmt::format("Codex sandbox denied an operation: {}", message);
  const std::string* item_id = text_member(error, "itemId");
  if (item_id == nullptr || item_id->empty()) return one_error(sid, std::move(generic));
  std::optional<json::Value> item;
  {
    // Copies the item out and releases the lock at the end of this block, so the work below
    // neither holds up other users of the map nor depends on the record staying there.
    auto items = context.thread_state.in_flight_items().lock();
    if (const auto found = items->find(*item_id); found != items->end()) item = found->second.item;
  }
  if (!item) return one_error(sid, std::move(generic));
  const std::string* type = text_member(*item, "type");
  if (type != nullptr && *type == "fileChange") {
    std::vector<agents::PermissionDenial> denials;
    if (item->find("changes") != nullptr) {
      const std::vector<FileChangeTool> tools = map_file_changes(*item);
      for (std::size_t i = 0; i < tools.size(); ++i) {
        // Each change is passed with the total and its own index; a change that yields no input is
        // left out, so the list can end up empty.
        if (auto denial = file_change_start_input(tools.size(), *item_id, i, tools[i])) {
          denials.push_back(std::move(*denial));
        }
      }
    }
    // Ensures the event names at least one denial: a file change without usable changes falls back
    // to a single "Write" on the item's `path`.
    if (denials.empty()) {
      json::Object input;
      input.append_unchecked("file_path", text_or(*item, "path", ""));
      denials.push_back(agents::PermissionDenial{"Write", *item_id, json::Value(std::move(input))});
    }
    CodexEvents events;
    events.emplace_back(fe::ProtectedPathDeny{sid, std::move(denials)});
    return events;
  }
  if (type != nullptr && *type == "commandExecution") {
    // A `command` that is not a string, such as an array of arguments, also shows as the
    // placeholder.
    const std::string command = text_or(*item, "command", "(unknown command)");
    CodexEvents events;
    // The refusal goes out twice, first as the result of the tool call under its item id, then as
    // an error of the session with the advice to the user.
    events.emplace_back(fe::ToolResult{
        sid, *item_id,
        fmt::format("Sandbox denied: {}\n\nCommand: {}\n\nHint: switch Policy to `danger-full-access` if you want "
                    "Codex to run this.",
                    message, command),
        true});
    events.emplace_back(fe::ProcessError{
        sid,
        fmt::format("Sandbox denied `{}`. Codex can't reach the host for this command. Switch the Policy pill to "
                    "`danger-full-access` to allow it, then retry. ({})",
                    command, message),
        std::nullopt, std::nullopt});
    return events;
  }
  return one_error(sid, std::move(generic));
}

}  // namespace

CodexEvents translate_turn_started(const CodexTranslationContext& context, const json::Value& params) {
  if (!accepts_own_thread_notification(context, params)) return {};
  std::optional<std::string> turn_id;
  if (const json::Value* turn = params.find("turn")) turn_id = optional_text(*turn, "id");
  // Stored even when empty, so a start without a turn id replaces the id of an earlier turn rather
  // than leaving it active. The notification itself yields no event.
  context.thread_state.set_active_turn_id(std::move(turn_id));
  return {};
}

CodexEvents translate_turn_completed(const CodexTranslationContext& context, const json::Value& params) {
  if (!accepts_own_thread_notification(context, params)) return {};
  const json::Value* turn_member = params.find("turn");
  // The turn's fields may sit under `turn` or directly in the params; everything below reads from
  // whichever was found.
  const json::Value& turn = turn_member != nullptr ? *turn_member : params;
  context.thread_state.complete_turn(optional_text(turn, "id"));
  fe::TurnComplete event{};
  event.session_id = context.session_id;
  event.stop_reason = optional_text(turn, "status");
  // An empty status equals neither text, and any other status, such as "completed", sets no
  // terminal reason here.
  if (event.stop_reason == "failed") event.terminal_reason = "turn_failed";
  if (event.stop_reason == "interrupted") event.terminal_reason = "aborted_streaming";
  // Only the turn's own usage: its token reports already went out as
  // usage_update, and a reader adds both up.
  if (const json::Value* usage = turn.find("usage")) event.usage = turn_usage(*usage);
  // These counts stay empty when the member is absent, negative, fractional or a string.
  event.duration_ms = count_member(turn, "durationMs");
  event.duration_api_ms = count_member(turn, "durationApiMs");
  event.context_window = count_member(turn, "contextWindow");
  event.max_output_tokens = count_member(turn, "maxOutputTokens");
  if (const json::Value* cost = turn.find("costUsd")) event.cost_usd = cost->as_f64();
  event.model_name = optional_text(turn, "model");
  CodexEvents events;
  events.emplace_back(std::move(event));
  return events;
}

// Picks the user's text by error kind. The error may be nested under `error` or be the params
// themselves, while `willRetry` is read from the params in both cases.
CodexEvents translate_codex_error(const CodexTranslationContext& context, const json::Value& params) {
  const json::Value* error_member = params.find("error");
  const json::Value& error = error_member != nullptr ? *error_member : params;
  const std::optional<std::string> kind = codex_error_kind(error);
  const json::Value* retry = params.find("willRetry");
  // Only a JSON true counts; an absent flag or one of another type means no retry is expected.
  const bool will_retry = retry != nullptr && retry->as_bool() == true;
  const std::optional<std::string> raw_message = optional_text(error, "message");
  // The fallback text serves the user only; the log line prints the raw message, so a missing one
  // stays visible there.
  const std::string message = raw_message.value_or("Codex error");
  if (log::enabled(log::Level::kWarn)) {
    QZ_LOG_WARN(kTranslationTarget, "[codex {}] error notification: type={} will_retry={} message={}",
                context.session_id, debug_optional(kind), will_retry, debug_optional(raw_message));
  }
  const std::string_view sid = context.session_id;
  // Without a kind this matches nothing, and the error ends in the plain message at the bottom.
  const auto is_kind = [&](std::string_view name) { return kind && equals_ignoring_ascii_case(*kind, name); };
  if (is_kind("contextWindowExceeded")) {
    return one_error(sid, fmt::format("Codex context window exceeded: {}", message));
  }
  if (is_kind("usageLimitExceeded")) {
    CodexEvents events = one_error(sid, message);
    // While a retry is announced the quota is not reported as exhausted; the user then sees just
    // the error text.
    if (!will_retry) {
      events.emplace_back(fe::QuotaExhausted{sid, "usage_limit", "codex_error", kind, message, std::nullopt, kind, true});
    }
    return events;
  }
  if (is_kind("unauthorized")) {
    return one_error(
        sid, fmt::format("Codex authentication expired. Run `codex login` in a terminal, then retry. ({})", message));
  }
  // Gets the inner error object, because the refused item's `itemId` is looked up there and not in
  // the params.
  if (is_kind("sandboxError")) return sandbox_refusal(context, error, message);
  return one_error(sid, message);
}

}  // namespace qz::agents::codex::translation_detail
