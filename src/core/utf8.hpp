#pragma once
// Well-formed UTF-8, as Unicode defines it: no overlong forms, no UTF-16
// surrogates, nothing beyond U+10FFFF and no sequence cut short. Texts that
// reach the program as bytes (environment variables, arguments, file names,
// stored settings) are checked with these before they are used as text.
// This is the program's one UTF-8 codec: checking, lenient decoding (one
// U+FFFD per ill-formed sequence), encoding and iteration by code point.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

namespace qz {

// Length of the well-formed UTF-8 sequence that starts at text[i] (1 for an
// ASCII byte), or 0 when the sequence there is malformed or truncated.
// `i` must be below text.size().
inline std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) -> unsigned {
    return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0U;
  };
  const auto is_continuation = [](unsigned b) { return (b & 0xC0U) == 0x80U; };
  const unsigned b0 = byte(0);
  if (b0 < 0x80) return 1;
  if (b0 >= 0xC2 && b0 <= 0xDF) return is_continuation(byte(1)) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned b1 = byte(1);
    if (!is_continuation(b1) || !is_continuation(byte(2))) return 0;
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned b1 = byte(1);
    if (!is_continuation(b1) || !is_continuation(byte(2)) || !is_continuation(byte(3))) return 0;
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// The code point of the well-formed sequence of `length` bytes (as
// utf8_sequence_length found it) that starts at text[i].
inline char32_t utf8_code_point(std::string_view text, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
  switch (length) {
    case 1:
      return byte(0);
    case 2:
      return ((byte(0) & 0x1FU) << 6) | (byte(1) & 0x3FU);
    case 3:
      return ((byte(0) & 0x0FU) << 12) | ((byte(1) & 0x3FU) << 6) | (byte(2) & 0x3FU);
    default:
      return ((byte(0) & 0x07U) << 18) | ((byte(1) & 0x3FU) << 12) | ((byte(2) & 0x3FU) << 6) | (byte(3) & 0x3FU);
  }
}

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Length of the maximal subpart of an ill-formed sequence at text[i]: the
// longest prefix that could still begin a well-formed sequence, at least one
// byte. Replacing exactly that by one U+FFFD keeps the bytes after a cut-off
// sequence (they may start good text) and never splits a good sequence.
inline std::size_t utf8_ill_formed_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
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
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return 1;
  }
  std::size_t taken = 1;
  while (taken < length && i + taken < text.size()) {
    const auto next = static_cast<unsigned char>(text[i + taken]);
    const bool in_range = taken == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    if (!in_range) break;
    ++taken;
  }
  return taken;
}

// One step of lenient decoding: the code point at text[i] and the bytes it
// took. A well-formed sequence gives its code point; an ill-formed one gives
// U+FFFD for its maximal subpart, so a bad sequence costs one replacement
// and never the text after it. `i` must be below text.size().
struct Utf8Decoded {
  char32_t code_point;
  std::size_t length;
};

inline Utf8Decoded decode_utf8_at(std::string_view text, std::size_t i) {
  if (const std::size_t length = utf8_sequence_length(text, i); length != 0) {
    return {utf8_code_point(text, i, length), length};
  }
  return {kReplacementCharacter, utf8_ill_formed_length(text, i)};
}

// Appends the UTF-8 form of `code_point`. A value that is no Unicode scalar
// (a surrogate, or beyond U+10FFFF) appends U+FFFD: the result is always
// well-formed.
inline void append_utf8(std::string& out, char32_t code_point) {
  const auto unit = [](char32_t bits) { return static_cast<char>(bits); };
  if (code_point < 0x80) {
    out.push_back(unit(code_point));
    return;
  }
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = kReplacementCharacter;
  if (code_point < 0x800) {
    const char bytes[] = {unit(0xC0 | (code_point >> 6)), unit(0x80 | (code_point & 0x3F))};
    out.append(bytes, sizeof(bytes));
  } else if (code_point < 0x10000) {
    const char bytes[] = {unit(0xE0 | (code_point >> 12)), unit(0x80 | ((code_point >> 6) & 0x3F)),
                          unit(0x80 | (code_point & 0x3F))};
    out.append(bytes, sizeof(bytes));
  } else {
    const char bytes[] = {unit(0xF0 | (code_point >> 18)), unit(0x80 | ((code_point >> 12) & 0x3F)),
                          unit(0x80 | ((code_point >> 6) & 0x3F)), unit(0x80 | (code_point & 0x3F))};
    out.append(bytes, sizeof(bytes));
  }
}

// The code points of a text in order, decoded as decode_utf8_at does:
//
//   for (const char32_t c : Utf8CodePoints(text)) ...
//
// The view does not own the text. The iterator's offset() is the byte
// position of the code point it stands on.
class Utf8CodePoints {
 public:
  class iterator {
   public:
    using value_type = char32_t;
    using difference_type = std::ptrdiff_t;

    iterator() = default;
    iterator(std::string_view text, std::size_t offset) : text_(text), offset_(offset) { decode(); }

    char32_t operator*() const { return current_.code_point; }
    [[nodiscard]] std::size_t offset() const { return offset_; }
    // The bytes the current code point took in the text.
    [[nodiscard]] std::size_t length() const { return current_.length; }
    iterator& operator++() {
      offset_ += current_.length;
      decode();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.offset_ == b.offset_; }
    friend bool operator==(const iterator& a, std::default_sentinel_t) { return a.offset_ >= a.text_.size(); }

   private:
    void decode() { current_ = offset_ < text_.size() ? decode_utf8_at(text_, offset_) : Utf8Decoded{0, 0}; }

    std::string_view text_;
    std::size_t offset_ = 0;
    Utf8Decoded current_{0, 0};
  };

  explicit Utf8CodePoints(std::string_view text) : text_(text) {}
  [[nodiscard]] iterator begin() const { return iterator(text_, 0); }
  [[nodiscard]] std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view text_;
};

// All code points of a text (ill-formed sequences as U+FFFD).
[[nodiscard]] std::u32string decode_utf8(std::string_view text);

// Whether the whole text is well-formed UTF-8 (the empty text is).
bool is_valid_utf8(std::string_view text);

// The bytes with every ill-formed sequence (its maximal subpart, as
// decode_utf8_at takes it) replaced by U+FFFD: the lenient decoding of
// outside output as text.
[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

// The number of characters (lead bytes) of UTF-8 text: the length budgets
// of prompt text are counted in characters, not bytes.
[[nodiscard]] std::size_t utf8_char_count(std::string_view text);

// The text as it is when it has at most `max_characters` characters, else its
// first `max_characters` followed by "…": cut between characters, never
// inside one (an ill-formed byte counts as one character).
[[nodiscard]] std::string cut_with_ellipsis(std::string_view text, std::size_t max_characters);

// The longest prefix of at most `limit` bytes that does not end inside a
// character: a cut there never leaves half a sequence behind. Bytes that are
// not UTF-8 are counted as characters of their own.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t limit);

// The first `count` characters (code points; an ill-formed sequence counts
// as one) of the text, or all of it.
[[nodiscard]] std::string_view utf8_leading_characters(std::string_view text, std::size_t count);

}  // namespace qz
