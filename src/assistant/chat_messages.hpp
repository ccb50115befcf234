#pragma once
// The assistant chat's history as the interface sends it with every turn,
// and the payload of the per-chat stream event.
//
// A message's content is either one text (a JSON string) or a list of parts
// (a JSON array), told apart by JSON type alone; any fault inside a content
// fails with "data did not match any variant of untagged enum ChatContent".
// A part is an object tagged by "type" ("text", "image", "document"; the tag
// may stand anywhere); media types and base64 data are taken as they came.
// A stream event is an object whose first key is "type" ("delta", "done",
// "error", "cancelled"), then the variant's keys.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/record.hpp"
#include "core/json/variant_codec.hpp"

namespace qz::assistant {

struct TextPart {
  std::string text;
  friend bool operator==(const TextPart&, const TextPart&) = default;
};
struct ImagePart {
  std::string mime_type;
  std::string data;  // base64, no "data:" prefix
  friend bool operator==(const ImagePart&, const ImagePart&) = default;
};
struct DocumentPart {
  std::string mime_type;
  std::string data;
  friend bool operator==(const DocumentPart&, const DocumentPart&) = default;
};
using ContentPart = std::variant<TextPart, ImagePart, DocumentPart>;

// The text form or the parts form.
using ChatContent = std::variant<std::string, std::vector<ContentPart>>;

struct ChatMessage {
  std::string role;
  ChatContent content;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

namespace stream_event {
struct Delta {
  std::string text;
};
struct Done {
  std::string content;
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
};
struct Error {
  std::string message;
};
struct Cancelled {
  std::string content;
};
}  // namespace stream_event

using AssistantStreamEvent =
    std::variant<stream_event::Delta, stream_event::Done, stream_event::Error, stream_event::Cancelled>;

inline constexpr std::string_view kUntaggedChatContentError =
    "data did not match any variant of untagged enum ChatContent";

}  // namespace qz::assistant

namespace qz::json {

template <>
struct RecordTraits<assistant::TextPart> {
  using R = assistant::TextPart;
  static constexpr std::string_view name = "Text";
  static constexpr std::string_view enum_name = "ContentPart";
  static constexpr auto fields = std::make_tuple(field("text", &R::text));
};
template <>
struct RecordTraits<assistant::ImagePart> {
  using R = assistant::ImagePart;
  static constexpr std::string_view name = "Image";
  static constexpr std::string_view enum_name = "ContentPart";
  static constexpr auto fields = std::make_tuple(field("mime_type", &R::mime_type), field("data", &R::data));
};
template <>
struct RecordTraits<assistant::DocumentPart> {
  using R = assistant::DocumentPart;
  static constexpr std::string_view name = "Document";
  static constexpr std::string_view enum_name = "ContentPart";
  static constexpr auto fields = std::make_tuple(field("mime_type", &R::mime_type), field("data", &R::data));
};
template <>
struct VariantTraits<assistant::ContentPart> {
  static constexpr std::string_view name = "ContentPart";
  static constexpr std::array<std::string_view, 3> tags = {"text", "image", "document"};
  static constexpr std::string_view tag_key = "type";
};

// Untagged: a string, else an array of parts; every other value, and any
// fault inside the parts, is the one untagged message.
template <>
struct Codec<assistant::ChatContent> {
  static Result<assistant::ChatContent, JsonError> decode(const Value& value);
  static void write(Writer& writer, const assistant::ChatContent& content);
};

template <>
struct RecordTraits<assistant::ChatMessage> {
  using R = assistant::ChatMessage;
  static constexpr std::string_view name = "ChatMessage";
  static constexpr auto fields = std::make_tuple(field("role", &R::role), field("content", &R::content));
};

template <>
struct RecordTraits<assistant::stream_event::Delta> {
  using R = assistant::stream_event::Delta;
  static constexpr std::string_view name = "Delta";
  static constexpr std::string_view enum_name = "AssistantStreamEvent";
  static constexpr auto fields = std::make_tuple(field("text", &R::text));
};
template <>
struct RecordTraits<assistant::stream_event::Done> {
  using R = assistant::stream_event::Done;
  static constexpr std::string_view name = "Done";
  static constexpr std::string_view enum_name = "AssistantStreamEvent";
  static constexpr auto fields = std::make_tuple(field("content", &R::content), field("inputTokens", &R::input_tokens),
                                                 field("outputTokens", &R::output_tokens));
};
template <>
struct RecordTraits<assistant::stream_event::Error> {
  using R = assistant::stream_event::Error;
  static constexpr std::string_view name = "Error";
  static constexpr std::string_view enum_name = "AssistantStreamEvent";
  static constexpr auto fields = std::make_tuple(field("message", &R::message));
};
template <>
struct RecordTraits<assistant::stream_event::Cancelled> {
  using R = assistant::stream_event::Cancelled;
  static constexpr std::string_view name = "Cancelled";
  static constexpr std::string_view enum_name = "AssistantStreamEvent";
  static constexpr auto fields = std::make_tuple(field("content", &R::content));
};
template <>
struct VariantTraits<assistant::AssistantStreamEvent> {
  static constexpr std::string_view name = "AssistantStreamEvent";
  static constexpr std::array<std::string_view, 4> tags = {"delta", "done", "error", "cancelled"};
  static constexpr std::string_view tag_key = "type";
};

}  // namespace qz::json
