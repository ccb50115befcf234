/*
 * Cuts a byte stream into lines and reduces each data line's JSON to two effects: a call of
 * on_text_ and an update of usage_. feed finds the lines, handle_line repairs them and reads their
 * prefixes, and handle_payload looks up the fields of the chosen dialect. All of this runs inside
 * feed, so callbacks have finished when it returns and usage() can be read between calls. Chunks
 * must be fed in arrival order, because pending_ and event_type_ carry over from one call to the
 * next.
 */
#include "assistant/chat_stream_reader.hpp"

#include <initializer_list>

#include "core/json/parse.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "model_client/provider_request.hpp"

namespace qz::assistant {
namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kEventPrefix = "event: ";

// An empty key stands for the first element of an array: {"candidates", "", "content"} reads
// candidates[0].content. A step that cannot be taken gives null. The result points into root and
// is valid only as long as root is.
const json::Value* at_path(const json::Value& root, std::initializer_list<std::string_view> path) {
  const json::Value* at = &root;
  for (const std::string_view key : path) {
    if (key.empty()) {
      const json::Array* array = at->as_array();
      if (array == nullptr || array->empty()) return nullptr;
      at = &array->front();
    } else {
      at = at->find(key);
      if (at == nullptr) return nullptr;
    }
  }
  return at;
}

// Folds a missing value, a non-string and an empty string into null, so callers need a single test
// before on_text_.
const std::string* non_empty_text(const json::Value* value) {
  if (value == nullptr) return nullptr;
  const std::string* text = value->as_string();
  return text != nullptr && !text->empty() ? text : nullptr;
}

// An unusable value leaves the earlier count standing instead of resetting it to 0.
void take_count(std::uint32_t& count, const json::Value* value) {
  if (auto usable = model_client::usable_token_count(value)) count = *usable;
}

}  // namespace

void ChatStreamReader::feed(std::string_view bytes) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t feed_at = bytes.find('\n', from);
    if (feed_at == std::string_view::npos) break;
    // With nothing pending, the line is read straight from the caller's bytes without a copy.
    if (pending_.empty()) {
      handle_line(bytes.substr(from, feed_at - from));
    } else {
      pending_.append(bytes.substr(from, feed_at - from));
      const std::string line = std::move(pending_);
      // A moved-from string has unspecified content; clearing it makes the emptiness test above
      // reliable for the next line.
      pending_.clear();
      handle_line(line);
    }
    from = feed_at + 1;
  }
  // Appends rather than assigns, since a chunk without a line feed only extends what earlier
  // chunks left.
  pending_.append(bytes.substr(from));
}

void ChatStreamReader::handle_line(std::string_view raw) {
  // Providers send UTF-8; anything else is shown as U+FFFD rather than
  // dropped or allowed through.
  std::string repaired;
  if (!is_valid_utf8(raw)) {
    repaired = to_valid_utf8(raw);
    // raw now views repaired, which is declared outside this block because the line and its
    // payload stay views of it until the end of the method.
    raw = repaired;
  }
  const std::string_view line = trim_white_space(raw);
  if (dialect_ == StreamDialect::kAnthropic && line.starts_with(kEventPrefix)) {
    event_type_ = line.substr(kEventPrefix.size());
    return;
  }
  // A bare "data: " line has lost its space to the trimming and no longer matches, so it does not
  // reach the parser.
  if (!line.starts_with(kDataPrefix)) return;
  handle_payload(line.substr(kDataPrefix.size()));
  if (dialect_ == StreamDialect::kAnthropic) event_type_.clear();
}

void ChatStreamReader::handle_payload(std::string_view payload) {
  if (dialect_ == StreamDialect::kChatCompletions && payload == "[DONE]") return;
  auto parsed = json::parse(payload);
  if (!parsed) return;
  const json::Value& root = *parsed;
  switch (dialect_) {
    case StreamDialect::kChatCompletions: {
      const json::Value* choices_value = root.find("choices");
      const json::Array* choices = choices_value != nullptr ? choices_value->as_array() : nullptr;
      if (choices != nullptr && !choices->empty()) {
        if (const std::string* text = non_empty_text(at_path(choices->front(), {"delta", "content"}))) {
          on_text_(*text);
        }
      }
      // Read whether or not choices held anything: with include_usage set, OpenAI sends the usage
      // in a final chunk whose choices array is empty.
      if (root.find("usage") != nullptr) {
        take_count(usage_.input_tokens, at_path(root, {"usage", "prompt_tokens"}));
        take_count(usage_.output_tokens, at_path(root, {"usage", "completion_tokens"}));
      }
      break;
    }
    case StreamDialect::kGemini: {
      if (const std::string* text = non_empty_text(at_path(root, {"candidates", "", "content", "parts", "", "text"}))) {
        on_text_(*text);
      }
      if (root.find("usageMetadata") != nullptr) {
        take_count(usage_.input_tokens, at_path(root, {"usageMetadata", "promptTokenCount"}));
        take_count(usage_.output_tokens, at_path(root, {"usageMetadata", "candidatesTokenCount"}));
      }
      break;
    }
    case StreamDialect::kAnthropic: {
      if (event_type_ == "message_start") {
        const json::Value* usage = at_path(root, {"message", "usage"});
        if (usage != nullptr && usage->is_object()) take_count(usage_.input_tokens, usage->find("input_tokens"));
      } else if (event_type_ == "message_delta") {
        // Anthropic reports this count as a running total, so replacing the earlier value is right
        // and adding would count tokens twice.
        take_count(usage_.output_tokens, at_path(root, {"usage", "output_tokens"}));
      } else if (event_type_ == "content_block_delta") {
        if (const std::string* text = non_empty_text(at_path(root, {"delta", "text"}))) on_text_(*text);
      }
      break;
    }
  }
}

}  // namespace qz::assistant
