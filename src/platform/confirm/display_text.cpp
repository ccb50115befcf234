/*
 * Rewrites text so that hidden and reordering characters show up as visible escapes.
 * make_display_safe walks the text one UTF-8 sequence at a time and copies unchanged what
 * is_hidden_code_point lets pass. A request gets the same treatment for each of its four texts.
 */
#include "platform/confirm/display_text.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/utf8.hpp"

namespace qz::confirm {
namespace display_text_detail {

bool is_hidden_code_point(std::uint32_t cp) {
  if (cp < 0x20) return cp != '\n';
  if (cp >= 0x7F && cp <= 0x9F) return true;
  if (cp == 0x061C) return true;
  if (cp >= 0x200B && cp <= 0x200F) return true;
  if (cp == 0x2028 || cp == 0x2029) return true;
  if (cp >= 0x202A && cp <= 0x202E) return true;
  if (cp >= 0x2066 && cp <= 0x2069) return true;
  return cp == 0xFEFF;
}

}  // namespace display_text_detail

std::string make_display_safe(std::string_view text) {
  using namespace display_text_detail;
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8_sequence_length(text, i);
    // Length 0 means no well-formed sequence starts here. Only this byte is escaped and skipped,
    // so a stray 0xFF between "a" and "b" gives a\x{FF}b and the "b" is kept.
    if (length == 0) {
      out += fmt::format("\\x{{{:02X}}}", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    const std::uint32_t cp = utf8_code_point(text, i, length);
    if (is_hidden_code_point(cp)) {
      out += fmt::format("\\u{{{:04X}}}", cp);
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  return out;
}

ConfirmRequest make_request_display_safe(ConfirmRequest request) {
  request.title = make_display_safe(request.title);
  request.message = make_display_safe(request.message);
  request.confirm_label = make_display_safe(request.confirm_label);
  request.cancel_label = make_display_safe(request.cancel_label);
  return request;
}

}  // namespace qz::confirm
