/*
 * Copies well-formed UTF-8 through unchanged and tests each non-ASCII sequence by its lead byte,
 * its length, its continuation bytes and the ranges the encoding forbids.
 */
#include "monitor/utf8_text.hpp"

namespace qz::monitor {

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    // Runs of ASCII, the bulk of any log, are copied whole.
    std::size_t ascii = i;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      out.append(bytes.substr(i, ascii - i));
      i = ascii;
      continue;
    }
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // A sequence cut off by the end of the input fails here, which also keeps the reads of bytes[i
    // + k] below in bounds.
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    // 0xC0 and 0xC1 could only spell ASCII in two bytes, an overlong form.
    if (valid && length == 2) valid = lead >= 0xC2;
    if (valid && length == 3) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      // After 0xE0 a low second byte is overlong; after 0xED a high one is a surrogate, U+D800 to
      // U+DFFF.
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    }
    if (valid && length == 4) {
      const auto second = static_cast<unsigned char>(bytes[i + 1]);
      // The same for four bytes: overlong after 0xF0, above U+10FFFF after 0xF4.
      valid = lead <= 0xF4 && !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (valid) {
      out.append(bytes.substr(i, length));
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the rest is examined afresh: E2 82 41 gives two U+FFFD and
      // then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace qz::monitor
