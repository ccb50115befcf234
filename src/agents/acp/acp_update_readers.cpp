#include "agents/acp/acp_update_readers.hpp"

#include <cmath>

#include "core/json/writer.hpp"

namespace qz::agents::acp {

namespace acp_update_readers_detail {

const json::Value* member(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.find(key) : nullptr;
}

json::Value member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* found = member(value, key);
  return found != nullptr ? *found : json::Value();
}

}  // namespace acp_update_readers_detail

json::Array plan_entries_to_todos(const json::Array& entries) {
  using namespace acp_update_readers_detail;
  json::Array todos;
  for (const auto& entry : entries) {
    const json::Value* content = member(entry, "content");
    const json::Value* status = member(entry, "status");
    const std::string text = content != nullptr && content->is_string() ? *content->as_string() : std::string();
    todos.emplace_back(json::Object{
        {"content", text},
        {"status", status != nullptr && status->is_string() ? *status->as_string() : std::string("pending")},
        {"activeForm", text}});
  }
  return todos;
}

std::optional<double> read_usd_cost(const json::Value& cost) {
  using namespace acp_update_readers_detail;
  const json::Value* currency = member(cost, "currency");
  // The size test must stay ahead of the loop, which indexes three bytes unchecked.
  if (currency == nullptr || !currency->is_string() || currency->as_string()->size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = (*currency->as_string())[i];
    // Only ASCII capitals are lowered, without the locale: "UsD" passes, while "EUR" stops at its
    // first letter.
    const char lowered = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lowered != "usd"[i]) return std::nullopt;
  }
  const json::Value* amount = member(cost, "amount");
  if (amount == nullptr || !amount->is_number()) return std::nullopt;
  const auto dollars = amount->as_f64();
  // NaN compares false with 0, so only the finite test keeps it out. An amount of 0 is a valid
  // cost, distinct from an absent one.
  if (!dollars || !std::isfinite(*dollars) || *dollars < 0) return std::nullopt;
  return *dollars;
}

std::optional<std::string> tool_result_text(const json::Value& update) {
  using namespace acp_update_readers_detail;
  std::string joined;
  // Tracks pieces rather than text, because a piece may be empty: a lone "" is returned as "" and
  // does not fall through to `rawOutput`.
  bool any = false;
  const auto add = [&](std::string piece) {
    if (any) joined += '\n';
    joined += piece;
    any = true;
  };
  if (const json::Value* content = member(update, "content"); content != nullptr && content->is_array()) {
    for (const auto& element : *content->as_array()) {
      const json::Value* type = member(element, "type");
      if (type == nullptr || !type->is_string()) continue;
      if (*type->as_string() == "diff") {
        // An absent path or text is written as null, so the object keeps its three keys.
        add(json::to_string(json::Value(json::Object{{"file_path", member_or_null(element, "path")},
                                                     {"old_string", member_or_null(element, "oldText")},
                                                     {"new_string", member_or_null(element, "newText")}})));
      } else if (*type->as_string() == "content") {
        const json::Value* inner = member(element, "content");
        const json::Value* text = inner != nullptr ? member(*inner, "text") : nullptr;
        if (text != nullptr && text->is_string()) add(*text->as_string());
      }
    }
  }
  if (any) return joined;
  const json::Value* raw = member(update, "rawOutput");
  const json::Value* output = raw != nullptr ? member(*raw, "output") : nullptr;
  if (output != nullptr && output->is_string()) return *output->as_string();
  return std::nullopt;
}

std::string json_excerpt(const json::Value& value) {
  constexpr std::size_t kLimit = 300;
  std::string text = json::to_string(value);
  if (text.size() <= kLimit) return text;
  // The text is longer than 300 bytes here, so index 300 is valid. If a three-byte character fills
  // bytes 299 to 301, byte 300 is a continuation byte, the cut moves to 299 and the whole
  // character is dropped. The ellipsis comes on top of the limit.
  std::size_t cut = kLimit;
  // Back to the first byte of the character that holds byte 300.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  text.resize(cut);
  text += "\u2026";
  return text;
}

}  // namespace qz::agents::acp
