#pragma once
// Reading a provider's server-sent-event stream into reply text and token
// counts.
//
// Bytes are kept until a line feed completes a line, and only whole lines
// are decoded: a character split across two network chunks arrives whole
// (bytes that are not UTF-8 become U+FFFD). Each line is trimmed of Unicode
// white space (a CR included); "data: " lines carry a JSON payload, anything
// unparsable is skipped. What each provider's payload holds:
//   OpenAI, OpenRouter  choices[0].delta.content; usage.prompt_tokens and
//                       usage.completion_tokens; "[DONE]" skipped;
//   Gemini              candidates[0].content.parts[0].text; usageMetadata's
//                       promptTokenCount and candidatesTokenCount;
//   Anthropic           by the preceding "event: " line, cleared after every
//                       data line: message_start's message.usage.input_tokens,
//                       content_block_delta's delta.text, message_delta's
//                       usage.output_tokens.
// A count is taken only from a non-negative JSON integer (saturating at
// 2^32-1); a later count replaces an earlier one. A last line without a
// line feed is never read. Not thread-safe.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qz::assistant {

enum class StreamDialect : std::uint8_t { kChatCompletions, kGemini, kAnthropic };

struct StreamUsage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  friend bool operator==(const StreamUsage&, const StreamUsage&) = default;
};

class ChatStreamReader {
 public:
  // Called with each non-empty text piece as soon as its line is complete.
  using OnText = std::function<void(std::string_view text)>;
  ChatStreamReader(StreamDialect dialect, OnText on_text) : dialect_(dialect), on_text_(std::move(on_text)) {}

  void feed(std::string_view bytes);

  [[nodiscard]] const StreamUsage& usage() const { return usage_; }

 private:
  void handle_line(std::string_view line);
  void handle_payload(std::string_view payload);

  StreamDialect dialect_;
  OnText on_text_;
  std::string pending_;  // bytes after the last line feed
  std::string event_type_;
  StreamUsage usage_;
};

}  // namespace qz::assistant
