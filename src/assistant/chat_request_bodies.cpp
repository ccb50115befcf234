/*
 * Turns a system prompt and a decoded chat history into the JSON body each provider expects. Each
 * builder walks the messages in order and converts their content with that provider's own part
 * mapper, mostly through mapped_content, which chooses between the string form and the array form.
 * Required keys go into the object's initializer; optional ones are appended afterwards, so an
 * absent option leaves no key at all rather than a null. The builders share no mutable state and
 * can be called in any order.
 */
#include "assistant/chat_request_bodies.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace qz::assistant {
namespace {

// The data is copied as it stands, so it must already be base64 text; nothing is encoded here.
std::string data_url(std::string_view mime_type, std::string_view data) {
  std::string url = "data:";
  // The 8 is the length of ";base64,", so the string grows once at most: "image/png" with 100
  // characters of data needs 5 + 9 + 8 + 100 = 122.
  url.reserve(url.size() + mime_type.size() + data.size() + 8);
  url += mime_type;
  url += ";base64,";
  url += data;
  return url;
}

json::Value base64_source(std::string_view mime_type, std::string_view data) {
  return json::Object{{"type", "base64"}, {"media_type", mime_type}, {"data", data}};
}

json::Value anthropic_content_block(const ContentPart& part) {
  if (const auto* text = std::get_if<TextPart>(&part)) return json::Object{{"type", "text"}, {"text", text->text}};
  if (const auto* image = std::get_if<ImagePart>(&part)) {
    return json::Object{{"type", "image"}, {"source", base64_source(image->mime_type, image->data)}};
  }
  // The two get_if tests have ruled out text and images. A further alternative added to
  // ContentPart would make this std::get throw std::bad_variant_access, here and in the other two
  // mappers.
  const auto& document = std::get<DocumentPart>(part);
  return json::Object{{"type", "document"}, {"source", base64_source(document.mime_type, document.data)}};
}

json::Value openai_content_part(const ContentPart& part) {
  if (const auto* text = std::get_if<TextPart>(&part)) return json::Object{{"type", "text"}, {"text", text->text}};
  if (const auto* image = std::get_if<ImagePart>(&part)) {
    return json::Object{{"type", "image_url"},
                        {"image_url", json::Object{{"url", data_url(image->mime_type, image->data)}}}};
  }
  const auto& document = std::get<DocumentPart>(part);
  // The file name is the fixed word "document" for every type; the MIME type travels only inside
  // the data URL.
  return json::Object{
      {"type", "file"},
      {"file", json::Object{{"filename", "document"}, {"file_data", data_url(document.mime_type, document.data)}}}};
}

// These parts carry no "type" key: the key that is present, "text" or "inlineData", tells the
// kind. Images and documents share one form and differ only in mimeType.
json::Value gemini_part(const ContentPart& part) {
  if (const auto* text = std::get_if<TextPart>(&part)) return json::Object{{"text", text->text}};
  const auto inline_data = [](std::string_view mime_type, std::string_view data) {
    return json::Object{{"inlineData", json::Object{{"mimeType", mime_type}, {"data", data}}}};
  };
  if (const auto* image = std::get_if<ImagePart>(&part)) return inline_data(image->mime_type, image->data);
  const auto& document = std::get<DocumentPart>(part);
  return inline_data(document.mime_type, document.data);
}

// The text form as a JSON string, the parts form as an array of mapped parts.
template <class MapPart>
json::Value mapped_content(const ChatContent& content, MapPart map_part) {
  if (const auto* text = std::get_if<std::string>(&content)) return json::Value(*text);
  json::Array parts;
  // Reads the part list by position, so it must stay the second alternative of ChatContent. An
  // empty list gives an empty array, not a missing key.
  for (const ContentPart& part : std::get<1>(content)) parts.push_back(map_part(part));
  return parts;
}

json::Value gemini_parts(const ChatContent& content) {
  // Here "parts" has to be an array even for plain text, where mapped_content would return a bare
  // string: "hi" becomes [{"text": "hi"}]. Only the list form goes on to mapped_content.
  if (const auto* text = std::get_if<std::string>(&content)) return json::Array{json::Object{{"text", *text}}};
  return mapped_content(content, gemini_part);
}

constexpr std::array<std::string_view, 5> kAdaptiveEfforts = {"low", "medium", "high", "xhigh", "max"};

}  // namespace

// A plain prefix test: "gpt-5-mini" matches, while "openai/gpt-5" does not.
bool wants_medium_reasoning(std::string_view model) { return model.starts_with("gpt-5"); }

json::Value build_anthropic_request_body(std::string_view model, std::optional<std::uint32_t> max_tokens,
                                         std::string_view system_prompt, const std::vector<ChatMessage>& messages,
                                         std::optional<std::string_view> thinking) {
  json::Array wire;
  wire.reserve(messages.size());
  for (const ChatMessage& message : messages) {
    wire.push_back(
        json::Object{{"role", message.role}, {"content", mapped_content(message.content, anthropic_content_block)}});
  }
  json::Object body{{"model", model},
                    {"max_tokens", max_tokens.value_or(kDefaultAnthropicMaxTokens)},
                    {"system", system_prompt},
                    {"messages", std::move(wire)},
                    {"stream", true}};
  // Comparing the optional itself is false when it is empty, so no value is read here; the next
  // branch tests for presence before it dereferences. Matching is exact, so "High" adds no key.
  if (thinking == "off") {
    // The keys appended here do not occur in the initializer above, and only one branch runs, so
    // the body gets no duplicate key.
    body.append_unchecked("thinking", json::Object{{"type", "disabled"}});
  } else if (thinking &&
             std::find(kAdaptiveEfforts.begin(), kAdaptiveEfforts.end(), *thinking) != kAdaptiveEfforts.end()) {
    body.append_unchecked("thinking", json::Object{{"type", "adaptive"}});
    body.append_unchecked("output_config", json::Object{{"effort", *thinking}});
  }
  return body;
}

json::Value build_openai_request_body(std::string_view model, std::string_view system_prompt,
                                      const std::vector<ChatMessage>& messages, std::optional<std::uint32_t> max_tokens,
                                      bool medium_reasoning) {
  json::Array wire;
  // One slot more than the history, for the system message that goes first.
  wire.reserve(messages.size() + 1);
  wire.push_back(json::Object{{"role", "system"}, {"content", system_prompt}});
  for (const ChatMessage& message : messages) {
    wire.push_back(
        json::Object{{"role", message.role}, {"content", mapped_content(message.content, openai_content_part)}});
  }
  json::Object body{{"model", model},
                    {"messages", std::move(wire)},
                    {"stream", true},
                    {"stream_options", json::Object{{"include_usage", true}}}};
  // Tests for presence, not for a non-zero value: a given 0 is still written.
  if (max_tokens) body.append_unchecked("max_completion_tokens", *max_tokens);
  if (medium_reasoning) body.append_unchecked("reasoning_effort", "medium");
  return body;
}

json::Value build_gemini_request_body(std::string_view system_prompt, const std::vector<ChatMessage>& messages,
                                      std::optional<std::uint32_t> max_tokens) {
  json::Array contents;
  contents.reserve(messages.size());
  for (const ChatMessage& message : messages) {
    // Only "assistant" is renamed; other roles pass unchanged. The explicit string_view matters:
    // with a bare literal, a std::string role would make the conditional yield a temporary string
    // and leave this view dangling.
    const std::string_view role = message.role == "assistant" ? std::string_view("model") : message.role;
    contents.push_back(json::Object{{"role", role}, {"parts", gemini_parts(message.content)}});
  }
  // The system prompt has its own parts array outside "contents", so contents holds exactly one
  // entry per message.
  json::Object body{{"system_instruction", json::Object{{"parts", json::Array{json::Object{{"text", system_prompt}}}}}},
                    {"contents", std::move(contents)}};
  if (max_tokens) body.append_unchecked("generationConfig", json::Object{{"maxOutputTokens", *max_tokens}});
  return body;
}

}  // namespace qz::assistant
