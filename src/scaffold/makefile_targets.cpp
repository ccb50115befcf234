/*
 * Turns one Makefile line into a "make <target>" entry, or into nothing when the line is no rule
 * or its target has characters outside the plain set. Each line is judged by itself, with no state
 * kept between calls.
 */
#include "scaffold/makefile_targets.hpp"

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::scaffold {
namespace {

bool is_plain_ascii_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '+' || c == '@' || c == ',' || c == '-' || c == '%';
}

// Plain name characters only: ASCII ones that no shell reads specially, and
// letters and digits of any script ("déployer", "テスト").
bool is_plain_target(std::string_view target) {
  for (std::size_t i = 0; i < target.size();) {
    if (static_cast<unsigned char>(target[i]) < 0x80U) {
      if (!is_plain_ascii_target_char(target[i])) return false;
      ++i;
      continue;
    }
    const Utf8Decoded decoded = decode_utf8_at(target, i);
    // Undecodable bytes come back as the replacement character, which is refused along with
    // symbols and punctuation of other scripts.
    if (decoded.code_point == kReplacementCharacter || !is_unicode_letter_or_number(decoded.code_point)) return false;
    i += decoded.length;
  }
  return true;
}

}  // namespace

std::optional<MakeCommandEntry> parse_makefile_target_line(std::string_view line, const ScriptDescriber& describe) {
  // "build: deps" passes and yields "build", while the assignment "CC := gcc" does not, since its
  // colon is followed by '='. Passing also guarantees the colon that the cut below relies on.
  const bool candidate =
      line.ends_with(':') || line.find(": ") != std::string_view::npos || line.find(":\t") != std::string_view::npos;
  if (!candidate) return std::nullopt;

  const std::string_view target = trim_white_space(line.substr(0, line.find(':')));
  if (target.empty() || target.front() == '.') return std::nullopt;
  if (target.find('$') != std::string_view::npos || target.find('/') != std::string_view::npos) return std::nullopt;
  if (!is_plain_target(target)) return std::nullopt;

  return MakeCommandEntry{"make " + std::string(target), describe(target, "")};
}

}  // namespace qz::scaffold
