/*
 * Renders strings, optionals and lists as quoted text that stays on one log line. Each string
 * passes through debug_quote, so the other three functions only put brackets, commas or Some/None
 * around text that is already escaped.
 */
#include "core/text_debug.hpp"

#include <fmt/format.h>

namespace qz {

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // U+0080..U+009F, the second block of control characters, arrive as
    // 0xC2 followed by 0x80..0x9F.
    if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // Without the cast, bytes from 0x80 up would be negative where char is signed, count as
        // below 0x20 and break UTF-8 text into escapes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quote(*text) + ")" : std::string("None");
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    // Past the opening bracket means an item was written; even an empty string adds two quotes.
    if (out.size() > 1) out += ", ";
    out += debug_quote(item);
  }
  return out + "]";
}

std::string debug_optional_list(const std::optional<std::vector<std::string>>& items) {
  return items ? "Some(" + debug_list(*items) + ")" : std::string("None");
}

}  // namespace qz
