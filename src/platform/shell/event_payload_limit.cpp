#include "platform/shell/event_payload_limit.hpp"

#include <algorithm>
#include <vector>

#include "core/json/parse.hpp"
#include "core/json/writer.hpp"
#include "core/utf8.hpp"

namespace qz::shell {

namespace event_payload_limit_detail {

constexpr std::string_view kCutMark = "\xE2\x80\xA6";

// A text of the payload with the bytes it takes once written as JSON.
struct PayloadText {
  std::string* text;
  std::size_t written;
};

// What one byte of a text takes in JSON: a quote, a backslash and the
// control characters are escaped.
std::size_t written_size(unsigned char c) {
  if (c == '"' || c == '\\' || c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') return 2;
  return c < 0x20 ? 6 : 1;
}

std::size_t written_size(std::string_view text) {
  std::size_t size = 0;
  for (const char c : text) size += written_size(static_cast<unsigned char>(c));
  return size;
}

std::vector<PayloadText> texts_of(json::Value& root) {
  std::vector<PayloadText> texts;
  std::vector<json::Value*> open{&root};
  while (!open.empty()) {
    json::Value* value = open.back();
    open.pop_back();
    if (auto* text = value->as_string()) {
      texts.push_back({text, written_size(*text)});
    } else if (auto* array = value->as_array()) {
      for (auto& item : *array) open.push_back(&item);
    } else if (auto* object = value->as_object()) {
      for (auto& [key, member] : *object) open.push_back(&member);
    }
  }
  return texts;
}

// What cutting every text that is written longer than `length` (and its
// mark) down to that length saves.
std::size_t saved_at(const std::vector<PayloadText>& texts, std::size_t length) {
  std::size_t saved = 0;
  for (const auto& text : texts) {
    if (text.written > length + kCutMark.size()) saved += text.written - length - kCutMark.size();
  }
  return saved;
}

// The longest common written length that saves at least `excess` bytes.
std::optional<std::size_t> length_saving(const std::vector<PayloadText>& texts, std::size_t excess) {
  if (saved_at(texts, 0) < excess) return std::nullopt;
  std::size_t low = 0;
  std::size_t high = 0;
  for (const auto& text : texts) high = std::max(high, text.written);
  while (low < high) {
    const std::size_t middle = low + (high - low + 1) / 2;
    if (saved_at(texts, middle) >= excess) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  return low;
}

// Cuts the text to at most `length` written bytes, on a character boundary,
// and marks it.
void cut_text(PayloadText& text, std::size_t length) {
  std::size_t end = 0;
  for (std::size_t written = 0; end < text.text->size(); ++end) {
    written += written_size(static_cast<unsigned char>((*text.text)[end]));
    if (written > length) break;
  }
  text.text->resize(utf8_prefix(*text.text, end).size());
  text.text->append(kCutMark);
  text.written = written_size(*text.text);
}

}  // namespace event_payload_limit_detail

std::optional<std::string> cut_event_payload(std::string_view payload_json, std::size_t limit) {
  using namespace event_payload_limit_detail;
  auto parsed = json::parse(payload_json);
  if (!parsed.has_value()) return std::nullopt;
  json::Value value = std::move(*parsed);
  auto texts = texts_of(value);
  std::string compact = json::to_string(value);
  // A cut that falls inside a character or an escape takes a little more
  // than asked, so one round is enough; a second covers any shortfall.
  for (int round = 0; round < 2 && compact.size() > limit; ++round) {
    const auto length = length_saving(texts, compact.size() - limit);
    if (!length) return std::nullopt;
    for (auto& text : texts) {
      if (text.written > *length + kCutMark.size()) cut_text(text, *length);
    }
    compact = json::to_string(value);
  }
  if (compact.size() > limit) return std::nullopt;
  return compact;
}

}  // namespace qz::shell
