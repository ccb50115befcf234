// The fast path of Reader::parse_value(): well-formed text straight into a
// value tree.
//
// It takes only texts that the checking steps of reader.cpp take, and builds
// the same tree from them (numbers of the same kinds, a repeated key in its
// first place with its last value), but keeps its cursor in a local, which
// the compiler holds in a register across the tree's allocations, and knows
// no error texts: at the first byte it does not take it answers nullptr, and
// the value is read again by the checking steps. Rare well-formed shapes are
// left to them too: integers beyond 64 bits, numbers out of a double's range.

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <variant>

#include "core/json/reader.hpp"
#include "core/json/reader_internal.hpp"
#include "core/json/string_scan.hpp"
#include "core/utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qz::json {

class Reader::TreeReader {
 public:
  TreeReader(std::string_view text, const ParseOptions& options)
      : text_(text),
        end_(text.data() + text.size()),
        duplicate_keys_(options.duplicate_keys),
        minus_zero_(options.minus_zero) {}

  // Reads one value at `p` (white space before it skipped) into `out`, which
  // holds null, with `depth` levels of nesting left; the end of the value, or
  // nullptr.
  const char* value(const char* p, Value& out, int depth);

 private:
  // Builds a `T` in `out`, which holds null. A null has nothing to destroy,
  // so its storage is taken over without the variant's general reset, a
  // dispatch on the kind held that would otherwise run for every value.
  template <typename T, typename... Args>
  static T& fill(Value& out, Args&&... args) {
    return *std::get_if<T>(std::construct_at(&out.data_, std::in_place_type<T>, std::forward<Args>(args)...));
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  const char* token(const char* p) const {
    // Compact text has no white space between tokens: that case first.
    if (p != end_ && static_cast<unsigned char>(*p) > ' ') return p;
    while (p != end_ && (*p == ' ' || *p == '\n' || *p == '\t' || *p == '\r')) ++p;
    return p;
  }

  // After the opening '"': the string's contents in `contents`, a view into
  // the text when it has no escape, else of `decoded`; the end of the string.
  const char* string(const char* p, std::string_view& contents, std::string& decoded) const;
  // string() past its first block: strings that do not end there plainly.
  const char* long_string(const char* p, std::string_view& contents, std::string& decoded) const;
  // The rest of a string from its first escape at `p` (`start` is where its
  // contents began): decoded into `decoded`, which `contents` then views.
  const char* decode_string(const char* start, const char* p, std::string_view& contents,
                            std::string& decoded) const;
  // After a '\\': decodes one escape onto `out`.
  const char* escape(const char* p, std::string& out) const;
  const char* hex_escape(const char* p, std::uint16_t& unit) const;
  const char* number(const char* p, Value& out) const;
  const char* array(const char* p, Array& items, int depth);
  const char* object(const char* p, Object& members, int depth);

  std::string_view text_;
  const char* end_;
  DuplicateKeys duplicate_keys_;
  MinusZero minus_zero_;
  std::string decoded_key_;
  std::string decoded_value_;
};

const char* Reader::TreeReader::value(const char* p, Value& out, int depth) {
  p = token(p);
  if (p == end_) return nullptr;
  switch (*p) {
    case '"': {
      std::string_view contents;
      p = string(p + 1, contents, decoded_value_);
      if (p == nullptr) return nullptr;
      if (contents.data() == decoded_value_.data()) {
        // Decoded: the buffer becomes the value's.
        fill<std::string>(out, std::move(decoded_value_));
        decoded_value_.clear();
      } else {
        fill<std::string>(out, contents);
      }
      return p;
    }
    case '{':
      if (--depth == 0) return nullptr;
      return object(p + 1, fill<Object>(out), depth);
    case '[':
      if (--depth == 0) return nullptr;
      return array(p + 1, fill<Array>(out), depth);
    case 'n':
      if (end_ - p < 4 || std::memcmp(p, "null", 4) != 0) return nullptr;
            return p + 4;
    case 't':
      if (end_ - p < 4 || std::memcmp(p, "true", 4) != 0) return nullptr;
      fill<bool>(out, true);
      return p + 4;
    case 'f':
      if (end_ - p < 5 || std::memcmp(p, "false", 5) != 0) return nullptr;
      fill<bool>(out, false);
      return p + 5;
    default:
      if (*p == '-' || is_digit(*p)) return number(p, out);
      return nullptr;
  }
}

namespace {

// The bytes a string scan stops at in one 16-byte block: '"' in `quotes`;
// '\\', control characters and non-ASCII bytes in `stops`.
#if defined(__SSE2__)
struct BlockMarks {
  unsigned quotes;
  unsigned stops;
};

inline BlockMarks block_marks(__m128i block) {
  const __m128i last_control = _mm_set1_epi8(0x1F);
  const auto quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('"'))));
  // Unsigned block <= 0x1F exactly where max(block, 0x1F) stays 0x1F.
  const __m128i special = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\')),
                                       _mm_cmpeq_epi8(_mm_max_epu8(block, last_control), last_control));
  return {quotes, static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(block))};
}
#endif

// Makes `buffer` at least `size` bytes (its first bytes kept), doubling it so
// that a long decode grows it a few times only.
[[gnu::noinline]] void grow_keeping(std::string& buffer, std::size_t size) {
  buffer.resize(std::max(size, 2 * buffer.size()));
}

bool is_plain_string_byte(unsigned char c) { return c != '"' && c != '\\' && c >= 0x20 && c < 0x80; }

// The byte a one-letter escape stands for, or 0 when the letter makes none
// (`u` included, which has its own decoding).
constexpr char short_escape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

}  // namespace

// Most keys and many values end in their first 16 bytes without an escape or
// a non-ASCII byte: that case is answered where the string is met, without a
// call.
[[gnu::always_inline]] inline const char* Reader::TreeReader::string(const char* p, std::string_view& contents,
                                                                     std::string& decoded) const {
#if defined(__SSE2__)
  if (end_ - p >= 16) {
    const BlockMarks marks = block_marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const unsigned any = marks.quotes | marks.stops;
    if ((any & (0U - any) & marks.quotes) != 0) {
      const auto length = static_cast<std::size_t>(__builtin_ctz(any));
      contents = std::string_view(p, length);
      return p + length + 1;
    }
  }
#endif
  return long_string(p, contents, decoded);
}

const char* Reader::TreeReader::long_string(const char* p, std::string_view& contents, std::string& decoded) const {
  const char* const start = p;
  // Most strings have neither escapes nor non-ASCII bytes: they end at the
  // first quote of a block scan and are answered as a view into the text.
  for (;;) {
#if defined(__SSE2__)
    if (end_ - p >= 16) {
      const BlockMarks marks = block_marks(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      const unsigned any = marks.quotes | marks.stops;
      if (any == 0) {
        p += 16;
        continue;
      }
      p += __builtin_ctz(any);
    } else
#endif
    {
      const auto at = static_cast<std::size_t>(p - text_.data());
      p = text_.data() + string_scan::skip_plain_bytes<string_scan::NonAscii::kStop>(text_.data(), at, text_.size());
      if (p == end_) return nullptr;
    }
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      contents = std::string_view(start, static_cast<std::size_t>(p - start));
      return p + 1;
    }
    if (c == '\\') break;
    if (c < 0x80) return nullptr;  // a control character
    const std::size_t length = utf8_sequence_length(text_, static_cast<std::size_t>(p - text_.data()));
    if (length == 0) return nullptr;
    p += length;
  }
  return decode_string(start, p, contents, decoded);
}

const char* Reader::TreeReader::decode_string(const char* start, const char* p, std::string_view& contents,
                                              std::string& decoded) const {
  // The decoded bytes are written straight into `decoded`, kept larger than
  // the `used` part so that plain bytes go in a block at a time; its size is
  // cut to `used` at the end.
  decoded.clear();
  std::size_t used = 0;
  const auto room = [&decoded, &used](std::size_t need) {
    if (decoded.size() - used < need) [[unlikely]] {
      grow_keeping(decoded, used + need);
    }
    return decoded.data() + used;
  };
  const auto plain = static_cast<std::size_t>(p - start);
  std::memcpy(room(plain + 16), start, plain);
  used = plain;
  // At a byte that ends a plain run.
  for (;;) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      decoded.resize(used);
      contents = decoded;
      return p + 1;
    }
    if (c == '\\') {
      if (end_ - p < 2) return nullptr;
      if (const char byte = short_escape(p[1]); byte != 0) {
        *room(1) = byte;
        ++used;
        p += 2;
      } else {
        decoded.resize(used);
        p = escape(p + 1, decoded);
        if (p == nullptr) return nullptr;
        used = decoded.size();
      }
    } else if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text_, static_cast<std::size_t>(p - text_.data()));
      if (length == 0) return nullptr;
      std::memcpy(room(length), p, length);
      used += length;
      p += length;
    } else {
      return nullptr;  // a control character
    }
    // The next plain run, copied whole blocks at a time (a block's bytes past
    // the run are overwritten by what follows).
    for (;;) {
#if defined(__SSE2__)
      if (end_ - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(room(16)), block);
        const BlockMarks marks = block_marks(block);
        const unsigned any = marks.quotes | marks.stops;
        if (any == 0) {
          used += 16;
          p += 16;
          continue;
        }
        const auto run = static_cast<unsigned>(__builtin_ctz(any));
        used += run;
        p += run;
        break;
      }
#endif
      if (p == end_) return nullptr;
      if (!is_plain_string_byte(static_cast<unsigned char>(*p))) break;
      *room(1) = *p++;
      ++used;
    }
  }
}

const char* Reader::TreeReader::escape(const char* p, std::string& out) const {
  if (p == end_) return nullptr;
  switch (*p) {
    case '"': out.push_back('"'); return p + 1;
    case '\\': out.push_back('\\'); return p + 1;
    case '/': out.push_back('/'); return p + 1;
    case 'b': out.push_back('\b'); return p + 1;
    case 'f': out.push_back('\f'); return p + 1;
    case 'n': out.push_back('\n'); return p + 1;
    case 'r': out.push_back('\r'); return p + 1;
    case 't': out.push_back('\t'); return p + 1;
    case 'u': break;
    default: return nullptr;
  }
  std::uint16_t lead = 0;
  p = hex_escape(p + 1, lead);
  if (p == nullptr || (lead >= 0xDC00 && lead <= 0xDFFF)) return nullptr;
  if (lead < 0xD800 || lead > 0xDBFF) {
    append_utf8(out, lead);
    return p;
  }
  // A leading surrogate must be followed by an escaped trailing one.
  if (end_ - p < 2 || p[0] != '\\' || p[1] != 'u') return nullptr;
  std::uint16_t trail = 0;
  p = hex_escape(p + 2, trail);
  if (p == nullptr || trail < 0xDC00 || trail > 0xDFFF) return nullptr;
  append_utf8(out, ((static_cast<std::uint32_t>(lead - 0xD800) << 10) | (trail - 0xDC00u)) + 0x10000u);
  return p;
}

const char* Reader::TreeReader::hex_escape(const char* p, std::uint16_t& unit) const {
  if (end_ - p < 4) return nullptr;
  unsigned value = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = p[k];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return nullptr;
    }
    value = value * 16 + digit;
  }
  unit = static_cast<std::uint16_t>(value);
  return p + 4;
}

const char* Reader::TreeReader::number(const char* p, Value& out) const {
  const char* start = p;
  const bool negative = *p == '-';
  if (negative) ++p;
  if (p == end_ || !is_digit(*p)) return nullptr;
  std::uint64_t significand = 0;
  if (*p == '0') {
    ++p;
    if (p != end_ && is_digit(*p)) return nullptr;  // only one leading zero
  } else {
    for (; p != end_ && is_digit(*p); ++p) {
      const auto digit = static_cast<std::uint64_t>(*p - '0');
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return nullptr;
      significand = significand * 10 + digit;
    }
  }
  bool is_float = false;
  if (p != end_ && *p == '.') {
    is_float = true;
    ++p;
    if (p == end_ || !is_digit(*p)) return nullptr;
    while (p != end_ && is_digit(*p)) ++p;
  }
  if (p != end_ && (*p == 'e' || *p == 'E')) {
    is_float = true;
    ++p;
    if (p != end_ && (*p == '+' || *p == '-')) ++p;
    if (p == end_ || !is_digit(*p)) return nullptr;
    while (p != end_ && is_digit(*p)) ++p;
  }
  if (!is_float) {
    constexpr auto kMagnitudeOfMin = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (!negative) {
      fill<std::uint64_t>(out, significand);
    } else if (significand == 0) {
      if (minus_zero_ == MinusZero::kInteger) {
        fill<std::uint64_t>(out, 0);
      } else {
        fill<DoubleNumber>(out, -0.0, nullptr);
      }
    } else if (significand < kMagnitudeOfMin) {
      fill<std::int64_t>(out, -static_cast<std::int64_t>(significand));
    } else if (significand == kMagnitudeOfMin) {
      fill<std::int64_t>(out, std::numeric_limits<std::int64_t>::min());
    } else {
      return nullptr;  // below int64's range: a double, by the checking steps
    }
    return p;
  }
  double d = 0;
  const auto read = std::from_chars(start, p, d);
  if (read.ec != std::errc() || read.ptr != p) return nullptr;
  fill<DoubleNumber>(out, d, nullptr);
  return p;
}

const char* Reader::TreeReader::array(const char* p, Array& items, int depth) {
  p = token(p);
  if (p == end_) return nullptr;
  if (*p == ']') return p + 1;
  items.reserve(4);
  for (;;) {
    p = value(p, items.emplace_back(), depth);
    if (p == nullptr) return nullptr;
    p = token(p);
    if (p == end_) return nullptr;
    if (*p == ']') return p + 1;
    if (*p != ',') return nullptr;
    ++p;
  }
}

const char* Reader::TreeReader::object(const char* p, Object& members, int depth) {
  p = token(p);
  if (p == end_) return nullptr;
  if (*p == '}') return p + 1;
  // Most objects of agent output have up to eight members.
  members.reserve(8);
  reader_internal::MemberLookup lookup;
  for (;;) {
    if (*p != '"') return nullptr;
    std::string_view key;
    p = string(p + 1, key, decoded_key_);
    if (p == nullptr) return nullptr;
    Value* slot = lookup.find(members, key);
    if (slot != nullptr) {
      if (duplicate_keys_ == DuplicateKeys::kReject) return nullptr;
      slot->data_.emplace<std::nullptr_t>();
    } else {
      slot = &members.entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple())
                  .second;
      lookup.appended(members, key);
    }
    p = token(p);
    if (p == end_ || *p != ':') return nullptr;
    // A repeated key keeps its first place and takes the new value.
    p = value(p + 1, *slot, depth);
    if (p == nullptr) return nullptr;
    p = token(p);
    if (p == end_) return nullptr;
    if (*p == '}') return p + 1;
    if (*p != ',') return nullptr;
    p = token(p + 1);
    if (p == end_) return nullptr;
  }
}

bool Reader::read_well_formed_value(Value& out) {
  TreeReader tree(text_, options_);
  const char* end = tree.value(text_.data() + index_, out, remaining_depth_);
  if (end == nullptr) return false;
  index_ = static_cast<std::size_t>(end - text_.data());
  return true;
}

}  // namespace qz::json
