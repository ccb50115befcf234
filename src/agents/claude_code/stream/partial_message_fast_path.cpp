/*
 * Decodes one line in a single forward pass: try_decode_partial_message_line walks the wrapper,
 * read_inner_event the event inside it, and read_start_block or read_delta the body of a block
 * start or block delta. They share one Reader, so each must consume exactly its own value before
 * the caller goes on. A refusal at any depth is handed up until the whole line is given up, which
 * is why no helper restores the reader's position or nesting. Keys and tags are views that the
 * next string read invalidates, so they are compared or copied first.
 */
#include "agents/claude_code/stream/partial_message_fast_path.hpp"

#include <limits>

#include "agents/claude_code/stream/stream_decode.hpp"
#include "core/json/reader.hpp"

namespace qz::agents::claude_code {
namespace partial_message_detail {

using json::Reader;

// Every helper answers false (or nothing) where the general path must decide.
// Skipped members count toward the nesting limit as the value tree would: a
// line nested too deep for the tree is no event, whichever path reads it.

bool open_object(Reader& reader) {
  // The nesting level taken here is given back by close_object, so every path that goes on reading
  // after the object has to end there.
  if (reader.peek_token() != '{' || !reader.enter_nested().has_value()) return false;
  reader.eat();
  return true;
}

bool close_object(Reader& reader) {
  reader.leave_nested();
  return reader.end_object().has_value();
}

enum class NextMember { kKey, kEnd, kGiveUp };

// The next member's key, its colon consumed. The view lasts until the next
// string is read.
NextMember next_member(Reader& reader, bool& first, std::string_view& key) {
  // One `first` belongs to one object: read_leading_tag advances it and the member loop that
  // follows must carry on with the same variable.
  auto more = reader.next_key(first);
  if (!more.has_value()) return NextMember::kGiveUp;
  if (!*more) return NextMember::kEnd;
  // The key's opening quote is still unread at this point, and parse_string expects to start
  // behind it.
  reader.eat();
  auto text = reader.parse_string();
  if (!text.has_value() || !reader.parse_colon().has_value()) return NextMember::kGiveUp;
  key = *text;
  return NextMember::kKey;
}

std::optional<std::string> read_string(Reader& reader) {
  if (reader.peek_token() != '"') return std::nullopt;
  reader.eat();
  auto text = reader.parse_string();
  if (!text.has_value()) return std::nullopt;
  return std::string(*text);
}

bool is_null(Reader& reader) {
  if (reader.peek_token() != 'n') return false;
  reader.eat();
  return reader.parse_ident("ull").has_value();
}

// A u32 member: `read` is false where the general path must decide, and
// `index` is empty for null.
struct IndexField {
  bool read = false;
  std::optional<std::uint32_t> index;
};

IndexField read_index(Reader& reader) {
  // A leading minus sign stops at the digit check below. 4294967295 is still accepted, while
  // 4294967296 passes the digit check but exceeds the 32-bit limit, so the line is refused rather
  // than the number cut down.
  const int c = reader.peek_token();
  if (c == 'n') return IndexField{is_null(reader), std::nullopt};
  if (c < '0' || c > '9') return {};
  auto number = reader.parse_number();
  if (!number.has_value() || number->kind != json::Number::Kind::kUnsigned ||
      number->u > std::numeric_limits<std::uint32_t>::max()) {
    return {};
  }
  return IndexField{true, static_cast<std::uint32_t>(number->u)};
}

// The record's tag, which must be its first member and a string. The view
// lasts until the next string is read.
std::optional<std::string_view> read_leading_tag(Reader& reader, bool& first) {
  std::string_view key;
  // The key is compared before the tag is parsed, because reading the tag ends the key's view.
  if (next_member(reader, first, key) != NextMember::kKey || key != "type") return std::nullopt;
  if (reader.peek_token() != '"') return std::nullopt;
  reader.eat();
  auto text = reader.parse_string();
  if (!text.has_value()) return std::nullopt;
  return *text;
}

// Skips the rest of an object of an unknown tag, whose members are dropped.
// A second `type` would replace the tag, so such a record is left to the
// general path.
bool skip_members(Reader& reader, bool& first) {
  std::string_view key;
  while (true) {
    switch (next_member(reader, first, key)) {
      case NextMember::kEnd: return close_object(reader);
      case NextMember::kGiveUp: return false;
      case NextMember::kKey:
        // The key is tested before skip_value runs, while its view still holds.
        if (key == "type" || !reader.skip_value(true).has_value()) return false;
    }
  }
}

// A text, thinking or input piece: `member` is the variant's one string.
std::optional<StreamDelta> read_delta(Reader& reader) {
  if (!open_object(reader)) return std::nullopt;
  bool first = true;
  auto tag = read_leading_tag(reader, first);
  if (!tag) return std::nullopt;
  // `member` points at a literal, not into the reader, so it stays valid through the loop below,
  // where `tag` does not.
  std::string_view member;
  if (*tag == "text_delta") {
    member = "text";
  } else if (*tag == "input_json_delta") {
    member = "partial_json";
  } else if (*tag == "thinking_delta") {
    member = "thinking";
  } else {
    if (!skip_members(reader, first)) return std::nullopt;
    return stream_delta::Unknown{};
  }
  std::optional<std::string> piece;
  // `seen` is kept apart from `piece` because a null partial_json leaves `piece` empty, and a
  // second partial_json after it must still be refused.
  bool seen = false;
  std::string_view key;
  while (true) {
    const NextMember next = next_member(reader, first, key);
    if (next == NextMember::kGiveUp) return std::nullopt;
    if (next == NextMember::kEnd) break;
    // With {"type":"text_delta","text":"a","text":"b"} the first pass stores "a" and sets `seen`;
    // the second stops here, so neither value is chosen.
    if (key == "type" || (key == member && seen)) return std::nullopt;
    if (key != member) {
      if (!reader.skip_value(true).has_value()) return std::nullopt;
      continue;
    }
    seen = true;
    // Null is accepted for partial_json only. A null text or thinking reaches read_string, which
    // wants a quote, and refuses the line.
    if (member == "partial_json" && is_null(reader)) continue;
    piece = read_string(reader);
    if (!piece) return std::nullopt;
  }
  if (!close_object(reader)) return std::nullopt;
  // A missing partial_json and a null one both give a delta with an empty piece, whereas a missing
  // text or thinking is refused below.
  if (member == "partial_json") return stream_delta::InputJsonDelta{std::move(piece)};
  if (!piece) return std::nullopt;
  if (member == "text") return stream_delta::TextDelta{std::move(*piece)};
  return stream_delta::ThinkingDelta{std::move(*piece)};
}

// A block at a block start: text, thinking or a tool call.
std::optional<ContentBlock> read_start_block(Reader& reader) {
  if (!open_object(reader)) return std::nullopt;
  bool first = true;
  auto tag = read_leading_tag(reader, first);
  if (!tag) return std::nullopt;
  // The tag is reduced to flags now, since the first next_member call in the loop ends its view.
  const bool is_text = *tag == "text";
  const bool is_thinking = *tag == "thinking";
  const bool is_tool = *tag == "tool_use";
  if (!is_text && !is_thinking && !is_tool) {
    // A tool_result must not turn into Unknown, so it is refused before its members are skipped.
    if (*tag == "tool_result") return std::nullopt;
    if (!skip_members(reader, first)) return std::nullopt;
    return content_block::Unknown{};
  }
  std::optional<std::string> text;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<json::Value> input;
  std::string_view key;
  while (true) {
    const NextMember next = next_member(reader, first, key);
    if (next == NextMember::kGiveUp) return std::nullopt;
    if (next == NextMember::kEnd) break;
    if (key == "type") return std::nullopt;
    std::optional<std::string>* target = nullptr;
    if ((is_text && key == "text") || (is_thinking && key == "thinking")) {
      target = &text;
    } else if (is_tool && key == "id") {
      target = &id;
    } else if (is_tool && key == "name") {
      target = &name;
    } else if (is_tool && key == "input") {
      // An input of null still fills the optional with a null value, so it counts as present for
      // this repeat check and for the completeness check at the end.
      if (input) return std::nullopt;
      auto value = reader.parse_value();
      if (!value.has_value()) return std::nullopt;
      input = std::move(*value);
      continue;
    } else {
      if (!reader.skip_value(true).has_value()) return std::nullopt;
      continue;
    }
    // A filled target means the member is repeated. No separate flag is needed, as read_string
    // refuses null and success always fills it.
    if (*target) return std::nullopt;
    *target = read_string(reader);
    if (!*target) return std::nullopt;
  }
  if (!close_object(reader)) return std::nullopt;
  if (is_text) {
    if (!text) return std::nullopt;
    return content_block::Text{std::move(*text)};
  }
  // A thinking block may lack its text and then starts empty; a text block without text is refused
  // above.
  if (is_thinking) return content_block::Thinking{text.value_or(std::string())};
  if (!id || !name || !input) return std::nullopt;
  return content_block::ToolUse{std::move(*id), std::move(*name), std::move(*input)};
}

// A member the variant does not name: into `extra`, once.
bool keep_extra(Reader& reader, std::string_view key, json::Object& extra) {
  // The key is copied before parse_value, which may read strings and end the view.
  std::string name(key);
  if (extra.contains(name)) return false;
  auto value = reader.parse_value();
  if (!value.has_value()) return false;
  // The contains check above is what keeps the names in `extra` unique.
  extra.append_unchecked(std::move(name), std::move(*value));
  return true;
}

// The event inside the wrapper, for the partial-message tags.
std::optional<RawStreamEvent> read_inner_event(Reader& reader) {
  if (!open_object(reader)) return std::nullopt;
  bool first = true;
  auto tag = read_leading_tag(reader, first);
  if (!tag) return std::nullopt;
  const std::size_t variant = match_stream_event_tag(*tag);
  // The numbers are positions given by match_stream_event_tag, and the switch at the end depends
  // on the same ones: 2 to 4 and 6 to 8 are built here, and all others are refused. A change in
  // that numbering must be followed in both places and in the member tests in the loop.
  if (variant < 2 || variant == 5 || variant > 8) return std::nullopt;
  std::optional<std::uint32_t> index;
  std::optional<ContentBlock> block;
  std::optional<StreamDelta> delta;
  std::optional<json::Value> message_delta;
  std::optional<UsageInfo> usage;
  // These flags record that a member occurred, which the optionals cannot tell: "index":null
  // followed by "index":3 leaves `index` empty after the first, yet must be refused at the second.
  bool index_seen = false;
  bool body_seen = false;
  bool usage_seen = false;
  json::Object extra;
  std::string_view key;
  while (true) {
    const NextMember next = next_member(reader, first, key);
    if (next == NextMember::kGiveUp) return std::nullopt;
    if (next == NextMember::kEnd) break;
    if (key == "type") return std::nullopt;
    // For variants 6 to 8 an `index` is no named member and lands in `extra` like any other.
    const bool has_index = variant >= 2 && variant <= 4;
    if (has_index && key == "index") {
      if (index_seen) return std::nullopt;
      index_seen = true;
      IndexField field = read_index(reader);
      if (!field.read) return std::nullopt;
      index = field.index;
    } else if ((variant == 2 && key == "content_block") || ((variant == 3 || variant == 7) && key == "delta")) {
      if (body_seen) return std::nullopt;
      body_seen = true;
      if (variant == 7) {
        auto value = reader.parse_value();
        if (!value.has_value()) return std::nullopt;
        if (!value->is_null()) message_delta = std::move(*value);
      } else if (!is_null(reader)) {
        if (variant == 2) {
          block = read_start_block(reader);
          if (!block) return std::nullopt;
        } else {
          delta = read_delta(reader);
          if (!delta) return std::nullopt;
        }
      }
    } else if (variant == 7 && key == "usage") {
      if (usage_seen) return std::nullopt;
      usage_seen = true;
      auto value = reader.parse_value();
      if (!value.has_value()) return std::nullopt;
      if (!value->is_null()) {
        // A usage that fails to decode refuses the whole line instead of yielding an event without
        // it.
        auto decoded = decode_usage_info(std::move(*value));
        if (!decoded.has_value()) return std::nullopt;
        usage = std::move(*decoded);
      }
    } else if (!keep_extra(reader, key, extra)) {
      return std::nullopt;
    }
  }
  if (!close_object(reader)) return std::nullopt;
  switch (variant) {
    case 2: return stream_event::ContentBlockStart{index, std::move(block), std::move(extra)};
    case 3: return stream_event::ContentBlockDelta{index, std::move(delta), std::move(extra)};
    case 4: return stream_event::ContentBlockStop{index, std::move(extra)};
    case 6: return stream_event::MessageStart{std::move(extra)};
    case 7: return stream_event::MessageDelta{std::move(message_delta), std::move(usage), std::move(extra)};
    case 8: return stream_event::MessageStop{std::move(extra)};
    default: return std::nullopt;
  }
}

}  // namespace partial_message_detail

using namespace partial_message_detail;

std::optional<RawStreamEvent> try_decode_partial_message_line(std::string_view line) {
  Reader reader(line);
  if (!open_object(reader)) return std::nullopt;
  bool first = true;
  auto tag = read_leading_tag(reader, first);
  if (!tag || *tag != "stream_event") return std::nullopt;
  std::optional<RawStreamEvent> event;
  std::string_view key;
  while (true) {
    const NextMember next = next_member(reader, first, key);
    if (next == NextMember::kGiveUp) return std::nullopt;
    if (next == NextMember::kEnd) break;
    if (key == "type") return std::nullopt;
    if (key == "event") {
      // read_inner_event succeeded if `event` is filled, so a filled one here means a repeated
      // member.
      if (event) return std::nullopt;
      event = read_inner_event(reader);
      if (!event) return std::nullopt;
    } else if (!reader.skip_value(true).has_value()) {
      // The wrapper's own members are dropped, but must still be JSON.
      return std::nullopt;
    }
  }
  // The end check refuses a line with anything but the one object on it, such as a second object
  // after the first.
  if (!close_object(reader) || !reader.end().has_value()) return std::nullopt;
  // A wrapper that had no `event` member leaves this empty, which the caller sees as a refusal.
  return event;
}

}  // namespace qz::agents::claude_code
