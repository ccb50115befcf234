#include "storage/canonical_path.hpp"

#include <stdlib.h>  // realpath

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace qz::storage {

namespace canonical_path_detail {

// Length of the valid UTF-8 sequence at `pos`, or 0 when it is not valid; on
// failure `consumed` is the length of the maximal valid-looking prefix, which
// is replaced by one U+FFFD as a whole.
std::size_t valid_sequence_length(std::string_view text, std::size_t pos, std::size_t& consumed) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = at(pos);
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (pos + i >= text.size()) return 0;
    unsigned char next = at(pos + i);
    unsigned char min = i == 1 ? low : 0x80;
    unsigned char max = i == 1 ? high : 0xBF;
    if (next < min || next > max) return 0;
    consumed = i + 1;
  }
  return length;
}

std::string to_text_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    std::size_t consumed = 0;
    std::size_t length = valid_sequence_length(bytes, pos, consumed);
    if (length == 0) {
      text.append("\xEF\xBF\xBD");
      pos += consumed;
    } else {
      text.append(bytes.substr(pos, length));
      pos += length;
    }
  }
  return text;
}

}  // namespace canonical_path_detail

Result<std::string, IoError> canonicalize_display_path(std::string_view path) {
  // A path holding a NUL byte cannot name a file.
  if (path.find('\0') != std::string_view::npos) return fail(IoError::from_errno(EINVAL));
  std::string owned(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(owned.c_str(), nullptr), &std::free);
  if (resolved == nullptr) return fail(IoError::from_errno(errno));
  return canonical_path_detail::to_text_lossy(resolved.get());
}

}  // namespace qz::storage
