/*
 * Converts a message's content between JSON and its two-way variant, choosing by JSON type on
 * reading and by the held alternative on writing.
 */
#include "assistant/chat_messages.hpp"

#include "core/json/builtin_codecs.hpp"

namespace qz::json {

Result<assistant::ChatContent, JsonError> Codec<assistant::ChatContent>::decode(const Value& value) {
  if (const std::string* text = value.as_string()) return assistant::ChatContent(*text);
  if (value.is_array()) {
    // A part's own error is dropped here and control falls through to the shared message below.
    auto parts = json::decode<std::vector<assistant::ContentPart>>(value);
    if (parts) return assistant::ChatContent(std::move(*parts));
  }
  return fail(JsonError::data(std::string(assistant::kUntaggedChatContentError)));
}

void Codec<assistant::ChatContent>::write(Writer& writer, const assistant::ChatContent& content) {
  if (const auto* text = std::get_if<std::string>(&content)) {
    writer.string(*text);
  } else {
    detail::write_with<std::vector<assistant::ContentPart>>(writer, std::get<1>(content));
  }
}

}  // namespace qz::json
