#pragma once
// Shared inside the Codex translation: small JSON readers and the handlers
// the dispatcher routes to. Every handler takes the context and the params
// and returns its events, never failing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agents/codex/translation/codex_translation.hpp"
#include "core/json/value.hpp"

namespace qz::agents::codex::translation_detail {

// The member `key` when it is a string, else nullptr.
[[nodiscard]] inline const std::string* text_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member == nullptr ? nullptr : member->as_string();
}

[[nodiscard]] inline std::string text_or(const json::Value& value, std::string_view key, std::string_view fallback) {
  const std::string* text = text_member(value, key);
  return text != nullptr ? *text : std::string(fallback);
}

[[nodiscard]] inline std::optional<std::string> optional_text(const json::Value& value, std::string_view key) {
  const std::string* text = text_member(value, key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

// A non-negative integer member.
[[nodiscard]] inline std::optional<std::uint64_t> count_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  if (member == nullptr || !member->is_u64()) return std::nullopt;
  return member->unsigned_unchecked();
}

// A copy of the member, JSON null when absent.
[[nodiscard]] inline json::Value copy_or_null(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member == nullptr ? json::Value() : *member;
}

// The notification's item: `params.item` when present, else the params.
[[nodiscard]] inline const json::Value& item_of(const json::Value& params) {
  const json::Value* item = params.find("item");
  return item != nullptr ? *item : params;
}

[[nodiscard]] bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Appends a delta piece to the item's in-flight text, creating the record.
void record_item_delta(CodexThreadState& state, const std::string& item_id, std::string_view piece);

CodexEvents map_codex_item_started(const CodexTranslationContext& context, const json::Value& params);
CodexEvents map_codex_item_completed(const CodexTranslationContext& context, const json::Value& params);
CodexEvents map_codex_subagent_activity(const CodexTranslationContext& context, const json::Value& item);
void register_spawned_child_agent(const CodexTranslationContext& context, const json::Value& item,
                                  CodexEvents& events);

CodexEvents translate_turn_started(const CodexTranslationContext& context, const json::Value& params);
CodexEvents translate_turn_completed(const CodexTranslationContext& context, const json::Value& params);
CodexEvents translate_codex_error(const CodexTranslationContext& context, const json::Value& params);
CodexEvents translate_token_usage(const CodexTranslationContext& context, const json::Value& params);
CodexEvents translate_rate_limits(const CodexTranslationContext& context, const json::Value& params);

}  // namespace qz::agents::codex::translation_detail
