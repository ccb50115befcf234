#include "core/terminal_controls.hpp"

namespace qz {
namespace terminal_controls_detail {

constexpr char kEscape = '\x1b';
constexpr char kBell = '\x07';

// The C1 control U+0080..U+009F in UTF-8 at `at` (0xC2 then 0x80..0x9F); 0
// when there is none there.
unsigned char c1_control_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || static_cast<unsigned char>(text[at]) != 0xC2) return 0;
  const auto next = static_cast<unsigned char>(text[at + 1]);
  return next >= 0x80 && next <= 0x9F ? next : 0;
}

// Past a control string (OSC, DCS, SOS, PM, APC) that starts at `at`: up to
// and including BEL, ESC "\" or the C1 string terminator.
std::size_t skip_control_string(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (text[at] == kBell) return at + 1;
    if (text[at] == kEscape && at + 1 < text.size() && text[at + 1] == '\\') return at + 2;
    if (c1_control_at(text, at) == 0x9C) return at + 2;
    ++at;
  }
  return at;
}

// Past a CSI body that starts at `at`: parameter bytes 0x30..0x3F,
// intermediate bytes 0x20..0x2F, then one final byte 0x40..0x7E.
std::size_t skip_csi(std::string_view text, std::size_t at) {
  while (at < text.size() && text[at] >= 0x30 && text[at] <= 0x3F) ++at;
  while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2F) ++at;
  if (at < text.size() && text[at] >= 0x40 && text[at] <= 0x7E) ++at;
  return at;
}

// Past an escape sequence whose ESC is at `at`.
std::size_t skip_escape(std::string_view text, std::size_t at) {
  ++at;
  if (at >= text.size()) return at;
  const char kind = text[at];
  if (kind == '[') return skip_csi(text, at + 1);
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') return skip_control_string(text, at + 1);
  // nF escapes (charset designations and the like): intermediates, then a final byte.
  while (at < text.size() && text[at] >= 0x20 && text[at] <= 0x2F) ++at;
  if (at < text.size() && text[at] >= 0x30 && text[at] <= 0x7E) ++at;
  return at;
}

}  // namespace terminal_controls_detail

std::string strip_terminal_controls(std::string_view text) {
  using namespace terminal_controls_detail;
  std::string kept;
  kept.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == static_cast<unsigned char>(kEscape)) {
      at = skip_escape(text, at);
      continue;
    }
    if (const unsigned char c1 = c1_control_at(text, at); c1 != 0) {
      if (c1 == 0x9B) {
        at = skip_csi(text, at + 2);
      } else if (c1 == 0x9D || c1 == 0x90 || c1 == 0x98 || c1 == 0x9E || c1 == 0x9F) {
        at = skip_control_string(text, at + 2);
      } else {
        at += 2;
      }
      continue;
    }
    if ((byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F) {
      ++at;
      continue;
    }
    kept.push_back(text[at]);
    ++at;
  }
  return kept;
}

}  // namespace qz
