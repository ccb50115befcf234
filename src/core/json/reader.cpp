/*
 * Pulls JSON tokens, scalars and values out of one text, moving an offset, index_, through it and
 * stopping at the first fault. Callers peek at a token, which also skips white space, then eat it
 * and call the step that suits it; containers alternate next_element() or next_key() with reading
 * a value and finish with end_array() or end_object(). parse_value() tries a fast path first and
 * falls back on the recursive parse_value_into(), while skip_value() checks text in a loop without
 * building anything. Error positions derive from index_, so the bytes a step consumes before
 * failing are part of its result.
 */
#include "core/json/reader.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>

#include "core/json/decode_errors.hpp"
#include "core/json/reader_internal.hpp"
#include "core/json/string_scan.hpp"
#include "core/utf8.hpp"

namespace qz::json {
namespace {

// Index of the first byte at or after `i` that a string scan must look at:
// '"', '\\', a control character or a non-ASCII byte.
std::size_t reader_skip_plain_bytes(std::string_view text, std::size_t i) {
  return string_scan::skip_plain_bytes<string_scan::NonAscii::kStop>(text.data(), i, text.size());
}

int reader_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes an int so that a peeked token can be tested as it is, kEof (-1) and bytes above 127
// included.
bool reader_is_digit(int c) { return c >= '0' && c <= '9'; }

// Separates text that ended early from text that is malformed. Everything outside the four
// end-of-text codes counts as syntax, the number range and the nesting limit included.
JsonError::Category reader_category(ErrorCode code) {
  switch (code) {
    case ErrorCode::kEofWhileParsingList:
    case ErrorCode::kEofWhileParsingObject:
    case ErrorCode::kEofWhileParsingString:
    case ErrorCode::kEofWhileParsingValue:
      return JsonError::Category::kEof;
    default:
      return JsonError::Category::kSyntax;
  }
}

}  // namespace

std::string_view error_code_text(ErrorCode code) {
  switch (code) {
    case ErrorCode::kEofWhileParsingList: return "EOF while parsing a list";
    case ErrorCode::kEofWhileParsingObject: return "EOF while parsing an object";
    case ErrorCode::kEofWhileParsingString: return "EOF while parsing a string";
    case ErrorCode::kEofWhileParsingValue: return "EOF while parsing a value";
    case ErrorCode::kExpectedColon: return "expected `:`";
    case ErrorCode::kExpectedListCommaOrEnd: return "expected `,` or `]`";
    case ErrorCode::kExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case ErrorCode::kExpectedSomeIdent: return "expected ident";
    case ErrorCode::kExpectedSomeValue: return "expected value";
    case ErrorCode::kInvalidEscape: return "invalid escape";
    case ErrorCode::kInvalidNumber: return "invalid number";
    case ErrorCode::kNumberOutOfRange: return "number out of range";
    case ErrorCode::kInvalidUnicodeCodePoint: return "invalid unicode code point";
    case ErrorCode::kControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ErrorCode::kKeyMustBeAString: return "key must be a string";
    case ErrorCode::kLoneLeadingSurrogateInHexEscape: return "lone leading surrogate in hex escape";
    case ErrorCode::kTrailingComma: return "trailing comma";
    case ErrorCode::kTrailingCharacters: return "trailing characters";
    case ErrorCode::kUnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case ErrorCode::kRecursionLimitExceeded: return "recursion limit exceeded";
  }
  // Reached only by a value that is no enumerator. The switch has no default label, so a compiler
  // can warn when a new code is given no text.
  return "invalid JSON";
}

Value Number::to_value() const {
  switch (kind) {
    case Kind::kUnsigned: return Value(u);
    case Kind::kSigned: return Value(i);
    case Kind::kDouble: break;
  }
  // A wide integer has kind kDouble and a rounded d as well, so its digits must be looked at
  // first; 18446744073709551616 would otherwise lose the way it was written.
  if (!wide_integer.empty()) return Value::wide_integer(wide_integer);
  return Value(d);
}

int Reader::peek_token_past_space() {
  while (index_ < text_.size()) {
    const char c = text_[index_];
    // The cast keeps bytes from 0x80 up positive, so that none of them can be mistaken for kEof,
    // which is -1.
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
    ++index_;
  }
  return kEof;
}

// ---- positions ----

JsonError Reader::error_at(ErrorCode code, std::size_t index) const {
  return fix_position_at(JsonError(reader_category(code), std::string(error_code_text(code))), index);
}

JsonError Reader::fix_position_at(JsonError err, std::size_t index) const {
  if (err.has_position()) return err;
  const std::string_view before = text_.substr(0, index);
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  std::size_t line = 1;
  for (std::size_t k = 0; k < line_start; ++k) {
    if (text_[k] == '\n') ++line;
  }
  return err.at(line, index - line_start);
}

JsonError Reader::error(ErrorCode code) const { return error_at(code, index_); }

JsonError Reader::peek_error(ErrorCode code) const { return error_at(code, std::min(text_.size(), index_ + 1)); }

JsonError Reader::fix_position(JsonError err) const { return fix_position_at(std::move(err), index_); }

Result<void, JsonError> Reader::enter_nested() {
  // The count starts at 128 and is lowered before the test, so 127 levels can be open and the
  // 128th fails. The level is taken off even on failure, which skip_value() allows for.
  if (--remaining_depth_ == 0) return fail(peek_error(ErrorCode::kRecursionLimitExceeded));
  return {};
}

// ---- scalars ----

Result<void, JsonError> Reader::parse_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (index_ >= text_.size()) return fail(error(ErrorCode::kEofWhileParsingValue));
    // The byte is consumed before it is judged, so the error names the wrong letter itself: "nxll"
    // fails at column 2.
    if (text_[index_++] != expected) return fail(error(ErrorCode::kExpectedSomeIdent));
  }
  return {};
}

// Must be called at a '-' or a digit, since the first byte is read without a bounds check.
// Collects the integer digits as an unsigned magnitude; the sign, fraction and exponent are dealt
// with in parse_number_tail().
Result<Number, JsonError> Reader::parse_number() {
  const std::size_t start = index_;
  const bool negative = text_[index_] == '-';
  if (negative) ++index_;
  if (index_ >= text_.size()) return fail(error(ErrorCode::kEofWhileParsingValue));
  const char first = text_[index_++];
  std::uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // Only one leading zero.
    if (index_ < text_.size() && reader_is_digit(text_[index_])) return fail(peek_error(ErrorCode::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    while (index_ < text_.size() && reader_is_digit(text_[index_])) {
      const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
      if (!overflow) {
        // Tests before multiplying whether significand * 10 + digit still fits. After
        // 1844674407370955161 a digit 5 gives exactly the uint64 maximum and passes, while a 6
        // lowers the bound to 1844674407370955160 and sets the overflow flag.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
        } else {
          significand = significand * 10 + digit;
        }
      }
      // Digits are consumed after an overflow too, so that index_ ends behind the number. The
      // significand then stays at its nonzero prefix, by which the tail tells a wide integer from
      // a minus zero.
      ++index_;
    }
  } else {
    return fail(error(ErrorCode::kInvalidNumber));
  }
  return parse_number_tail(negative, start, significand, overflow);
}

// `start` is the offset of the sign or first digit, kept because a double is converted from the
// whole written number and not from the significand. Integers that fit 64 bits return early; all
// other numbers go on to the conversion below.
Result<Number, JsonError> Reader::parse_number_tail(bool negative, std::size_t start, std::uint64_t significand,
                                                    bool overflow) {
  bool is_float = false;
  if (index_ < text_.size() && text_[index_] == '.') {
    is_float = true;
    ++index_;
    if (index_ >= text_.size()) return fail(peek_error(ErrorCode::kEofWhileParsingValue));
    if (!reader_is_digit(text_[index_])) return fail(peek_error(ErrorCode::kInvalidNumber));
    while (index_ < text_.size() && reader_is_digit(text_[index_])) ++index_;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    is_float = true;
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size()) return fail(error(ErrorCode::kEofWhileParsingValue));
    // At least one exponent digit is required. It is consumed by the test itself, so in "1ex" the
    // error falls on the x, at column 3.
    if (!reader_is_digit(text_[index_++])) return fail(error(ErrorCode::kInvalidNumber));
    while (index_ < text_.size() && reader_is_digit(text_[index_])) ++index_;
  }

  Number n;
  if (!is_float && !overflow) {
    if (!negative) {
      n.kind = Number::Kind::kUnsigned;
      n.u = significand;
      return n;
    }
    // Integers below int64's range become doubles, and so does -0 unless
    // the options read it as 0.
    if (significand == 0 && options_.minus_zero == MinusZero::kInteger) {
      n.kind = Number::Kind::kUnsigned;
      n.u = 0;
      return n;
    }
    // The magnitude of int64's minimum is 9223372036854775808, one more than its maximum. It is
    // computed in uint64, where the addition cannot overflow.
    constexpr auto kMagnitudeOfMin = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (significand != 0 && significand <= kMagnitudeOfMin) {
      n.kind = Number::Kind::kSigned;
      // The minimum is named outright because its magnitude does not fit a positive int64 that
      // could then be negated. One below it, -9223372036854775809, skips this branch and becomes a
      // double that keeps its digits.
      n.i = significand == kMagnitudeOfMin ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(significand);
      return n;
    }
  }

  n.kind = Number::Kind::kDouble;
  const char* begin = text_.data() + start;
  const char* end = text_.data() + index_;
  const auto res = std::from_chars(begin, end, n.d);
  // from_chars reports the same error for too large and too small and leaves n.d unset, so the
  // written digits must decide which it was. 1e400 fails, 1e-400 reads as 0.0 and -1e-400 as -0.0.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large is a fault; too small reads as zero.
    if (decimal_magnitude_is_large(begin, end)) return fail(error(ErrorCode::kNumberOutOfRange));
    n.d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != end) {
    return fail(error(ErrorCode::kInvalidNumber));
  }
  // An integer outside 64 bits (a minus zero has no digit but 0) keeps how
  // it was written.
  if (!is_float && significand != 0) n.wide_integer = std::string_view(begin, static_cast<std::size_t>(end - begin));
  return n;
}

// Estimates the power of ten from the text alone, for a number already known to be out of a
// double's range. For 1e400 the point is at 1, the first significant digit at 0 and the exponent
// 400, so 401 means large; for 0.01e-400 it is 1 - 2 - 400 = -401, which means small.
bool Reader::decimal_magnitude_is_large(const char* begin, const char* end) {
  // Position of the first significant digit relative to the decimal point,
  // plus the exponent.
  long long point = 0;
  // The minimum marks that no digit other than 0 has been seen; real digit positions start at 0.
  long long first_significant = std::numeric_limits<long long>::min();
  bool seen_point = false;
  long long digit_index = 0;
  const char* p = begin;
  if (*p == '-') ++p;
  for (; p < end && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      seen_point = true;
      point = digit_index;
      continue;
    }
    if (*p != '0' && first_significant == std::numeric_limits<long long>::min()) first_significant = digit_index;
    ++digit_index;
  }
  // Without a '.' the decimal point stands behind the last digit.
  if (!seen_point) point = digit_index;
  long long exponent = 0;
  if (p < end) {
    ++p;
    bool exp_negative = false;
    if (*p == '+' || *p == '-') exp_negative = *p++ == '-';
    for (; p < end; ++p) {
      // Stops growing once it has reached 100000000, so an exponent of any length cannot overflow,
      // while the digits after that are still walked over.
      if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  // Only zeros before the exponent: the number is zero whatever the exponent says, so it is not
  // large.
  if (first_significant == std::numeric_limits<long long>::min()) return false;
  return point - first_significant + exponent > 0;
}

// Called with index_ just behind the 'u'. All four bytes are consumed before any is judged, so a
// bad digit is reported at the end of the group and not at its own place. With fewer than four
// bytes left, index_ moves to the end, where the early end is reported.
Result<std::uint16_t, JsonError> Reader::decode_hex_escape() {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return fail(error(ErrorCode::kEofWhileParsingString));
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = reader_hex_value(text_[index_ + static_cast<std::size_t>(k)]);
    valid = valid && digit >= 0;
    value = value * 16 + (digit < 0 ? 0 : digit);
  }
  index_ += 4;
  if (!valid) return fail(error(ErrorCode::kInvalidEscape));
  return static_cast<std::uint16_t>(value);
}

// Appends one code point as UTF-8, built from one escape or from a surrogate pair. A trailing
// surrogate that comes first is refused, since it has nothing to complete.
Result<void, JsonError> Reader::parse_unicode_escape(std::string& out) {
  QZ_TRY(const std::uint16_t n, decode_hex_escape());
  if (n >= 0xDC00 && n <= 0xDFFF) return fail(error(ErrorCode::kLoneLeadingSurrogateInHexEscape));
  if (n < 0xD800 || n > 0xDBFF) {
    append_utf8(out, n);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (const char expected : std::string_view("\\u")) {
    if (index_ >= text_.size()) return fail(error(ErrorCode::kEofWhileParsingString));
    if (text_[index_++] != expected) return fail(error(ErrorCode::kUnexpectedEndOfHexEscape));
  }
  QZ_TRY(const std::uint16_t n2, decode_hex_escape());
  if (n2 < 0xDC00 || n2 > 0xDFFF) return fail(error(ErrorCode::kLoneLeadingSurrogateInHexEscape));
  const std::uint32_t cp = ((static_cast<std::uint32_t>(n - 0xD800) << 10) | (n2 - 0xDC00u)) + 0x10000u;
  append_utf8(out, cp);
  return {};
}

Result<void, JsonError> Reader::parse_escape(std::string& out) {
  if (index_ >= text_.size()) return fail(error(ErrorCode::kEofWhileParsingString));
  switch (text_[index_++]) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': return parse_unicode_escape(out);
    default: return fail(error(ErrorCode::kInvalidEscape));
  }
}

Result<std::string_view, JsonError> Reader::parse_string() { return parse_string_to(scratch_); }

// Returns a view of the text itself when the string has no escape, leaving `decoded` untouched;
// otherwise the string is put together in `decoded` from plain runs and decoded escapes. For
// ab\ncd that is "ab" at the backslash, then a line feed, then "cd" at the closing quote.
Result<std::string_view, JsonError> Reader::parse_string_to(std::string& decoded) {
  std::size_t run_start = index_;
  bool copied = false;
  while (true) {
    index_ = reader_skip_plain_bytes(text_, index_);
    if (index_ >= text_.size()) return fail(error(ErrorCode::kEofWhileParsingString));
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      const std::string_view run = text_.substr(run_start, index_ - run_start);
      ++index_;
      if (!copied) return run;
      decoded.append(run);
      return std::string_view(decoded);
    }
    if (c == '\\') {
      if (!copied) {
        // The buffer may still hold an earlier string, so it is emptied at the first escape, and
        // only there, as later escapes add to it.
        decoded.clear();
        copied = true;
      }
      decoded.append(text_.substr(run_start, index_ - run_start));
      ++index_;
      QZ_TRY_VOID(parse_escape(decoded));
      // The next run begins behind the escape; otherwise its raw characters would be copied after
      // the decoded ones.
      run_start = index_;
    } else if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text_, index_);
      // Length 0 stands for an invalid sequence. One byte is consumed first so that the error
      // falls on the byte where the sequence starts.
      if (length == 0) {
        ++index_;
        return fail(error(ErrorCode::kInvalidUnicodeCodePoint));
      }
      index_ += length;
    } else {
      ++index_;
      return fail(error(ErrorCode::kControlCharacterWhileParsingString));
    }
  }
}

// Walks a string with index_ behind the opening quote and checks its bytes and escapes without
// decoding or storing them.
Result<void, JsonError> Reader::skip_string() {
  while (true) {
    index_ = reader_skip_plain_bytes(text_, index_);
    if (index_ >= text_.size()) return fail(error(ErrorCode::kEofWhileParsingString));
    const auto c = static_cast<unsigned char>(text_[index_]);
    if (c == '"') {
      ++index_;
      return {};
    }
    if (c == '\\') {
      ++index_;
      if (index_ >= text_.size()) return fail(error(ErrorCode::kEofWhileParsingString));
      switch (text_[index_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        case 'u': {
          QZ_TRY_VOID(decode_hex_escape());
          break;
        }
        default: return fail(error(ErrorCode::kInvalidEscape));
      }
    } else if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text_, index_);
      if (length == 0) {
        ++index_;
        return fail(error(ErrorCode::kInvalidUnicodeCodePoint));
      }
      index_ += length;
    } else {
      return fail(error(ErrorCode::kControlCharacterWhileParsingString));
    }
  }
}

Result<void, JsonError> Reader::skip_number() {
  // At a digit (a leading '-' already eaten). A number cut short reads as an
  // invalid one here, as in the reference reader's skipping path.
  const auto next_or_null = [&]() -> char { return index_ < text_.size() ? text_[index_++] : '\0'; };
  // A NUL stands for the end of the text. It is no digit, point, exponent letter or sign, so the
  // tests below stop there without bounds checks of their own.
  const auto peek_or_null = [&]() -> char { return index_ < text_.size() ? text_[index_] : '\0'; };
  // The number is checked for form only and never converted, so 1e999 can be skipped although
  // parse_number() would report it as out of range.
  const char first = next_or_null();
  if (first == '0') {
    if (reader_is_digit(peek_or_null())) return fail(peek_error(ErrorCode::kInvalidNumber));
  } else if (first >= '1' && first <= '9') {
    while (reader_is_digit(peek_or_null())) ++index_;
  } else {
    return fail(error(ErrorCode::kInvalidNumber));
  }
  if (peek_or_null() == '.') {
    ++index_;
    bool digits = false;
    while (reader_is_digit(peek_or_null())) {
      ++index_;
      digits = true;
    }
    if (!digits) return fail(peek_error(ErrorCode::kInvalidNumber));
  }
  const char e = peek_or_null();
  if (e == 'e' || e == 'E') {
    ++index_;
    const char sign = peek_or_null();
    if (sign == '+' || sign == '-') ++index_;
    if (!reader_is_digit(next_or_null())) return fail(error(ErrorCode::kInvalidNumber));
    while (reader_is_digit(peek_or_null())) ++index_;
  }
  return {};
}

// ---- structure ----

Result<bool, JsonError> Reader::next_element(bool& first) {
  const int c = peek_token();
  if (c == kEof) return fail(peek_error(ErrorCode::kEofWhileParsingList));
  if (c == ']') return false;
  // No separator is expected before the first element. In "[,1]" this answers true at the comma,
  // and reading the value then fails with "expected value".
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') return fail(peek_error(ErrorCode::kExpectedListCommaOrEnd));
  eat();
  const int next = peek_token();
  // The comma is already consumed, so a closing bracket here is told apart from the plain end of
  // the array handled above.
  if (next == ']') return fail(peek_error(ErrorCode::kTrailingComma));
  if (next == kEof) return fail(peek_error(ErrorCode::kEofWhileParsingValue));
  return true;
}

Result<bool, JsonError> Reader::next_key(bool& first) {
  const int c = peek_token();
  if (c == kEof) return fail(peek_error(ErrorCode::kEofWhileParsingObject));
  if (c == '}') return false;
  if (first) {
    first = false;
    // The quote is only peeked at; the caller has to eat it before parse_string(), on this path
    // and after a comma alike.
    if (c == '"') return true;
    return fail(peek_error(ErrorCode::kKeyMustBeAString));
  }
  if (c != ',') return fail(peek_error(ErrorCode::kExpectedObjectCommaOrEnd));
  eat();
  const int next = peek_token();
  if (next == '"') return true;
  if (next == '}') return fail(peek_error(ErrorCode::kTrailingComma));
  if (next == kEof) return fail(peek_error(ErrorCode::kEofWhileParsingValue));
  return fail(peek_error(ErrorCode::kKeyMustBeAString));
}

Result<void, JsonError> Reader::parse_colon() {
  const int c = peek_token();
  if (c == ':') {
    eat();
    return {};
  }
  if (c == kEof) return fail(peek_error(ErrorCode::kEofWhileParsingObject));
  return fail(peek_error(ErrorCode::kExpectedColon));
}

// After next_element() has answered false the ']' is already known to be there. The faults arise
// for a caller that stops before the last element: leaving "[1,2]" after the 1 gives "trailing
// characters" at the 2.
Result<void, JsonError> Reader::end_array() {
  const int c = peek_token();
  if (c == ']') {
    eat();
    return {};
  }
  if (c == kEof) return fail(peek_error(ErrorCode::kEofWhileParsingList));
  if (c == ',') {
    eat();
    if (peek_token() == ']') return fail(peek_error(ErrorCode::kTrailingComma));
  }
  return fail(peek_error(ErrorCode::kTrailingCharacters));
}

Result<void, JsonError> Reader::end_object() {
  const int c = peek_token();
  if (c == '}') {
    eat();
    return {};
  }
  if (c == kEof) return fail(peek_error(ErrorCode::kEofWhileParsingObject));
  if (c == ',') return fail(peek_error(ErrorCode::kTrailingComma));
  return fail(peek_error(ErrorCode::kTrailingCharacters));
}

Result<void, JsonError> Reader::end() {
  if (peek_token() != kEof) return fail(peek_error(ErrorCode::kTrailingCharacters));
  return {};
}

// ---- whole values ----

Result<void, JsonError> Reader::skip_value(bool count_nesting) {
  // Iterative, so that skipped values cost no stack whatever their depth.
  std::string frames;
  // The innermost open container while one of its values is read, or 0 for none; `frames` holds
  // only those further out. In [1,[2]] the outer '[' is pushed when the inner one opens and popped
  // when that closes.
  char enclosing = 0;
  // The levels this value holds open, handed back however it ends.
  struct OpenLevels {
    int& remaining_depth;
    int open = 0;
    // Closed levels have been taken off `open` already, so only those left open by an early return
    // are given back here.
    ~OpenLevels() { remaining_depth += open; }
  } levels{remaining_depth_};
  while (true) {
    const int c = peek_token();
    char frame = 0;
    switch (c) {
      case kEof: return fail(peek_error(ErrorCode::kEofWhileParsingValue));
      case 'n': eat(); QZ_TRY_VOID(parse_ident("ull")); break;
      case 't': eat(); QZ_TRY_VOID(parse_ident("rue")); break;
      case 'f': eat(); QZ_TRY_VOID(parse_ident("alse")); break;
      case '-': eat(); QZ_TRY_VOID(skip_number()); break;
      case '"': eat(); QZ_TRY_VOID(skip_string()); break;
      case '[':
      case '{':
        if (count_nesting) {
          // Counted before the call because enter_nested() lowers the depth even when it fails;
          // the other order would lose one level on that path.
          ++levels.open;
          QZ_TRY_VOID(enter_nested());
        }
        if (enclosing != 0) frames.push_back(enclosing);
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (reader_is_digit(c)) {
          QZ_TRY_VOID(skip_number());
          break;
        }
        return fail(peek_error(ErrorCode::kExpectedSomeValue));
    }

    // A comma may follow a finished value but not an opening bracket. After an opening bracket any
    // byte that does not close it ends the loop below and is judged as a value or key.
    bool accept_comma = false;
    char current = 0;
    if (frame != 0) {
      current = frame;
    } else if (enclosing != 0) {
      accept_comma = true;
      current = enclosing;
      enclosing = 0;
    } else if (!frames.empty()) {
      accept_comma = true;
      current = frames.back();
      frames.pop_back();
    } else {
      return {};
    }

    while (true) {
      const int d = peek_token();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if (!((d == ']' && current == '[') || (d == '}' && current == '{'))) {
        if (d == kEof) {
          return fail(peek_error(current == '[' ? ErrorCode::kEofWhileParsingList : ErrorCode::kEofWhileParsingObject));
        }
        if (accept_comma) {
          return fail(
              peek_error(current == '[' ? ErrorCode::kExpectedListCommaOrEnd : ErrorCode::kExpectedObjectCommaOrEnd));
        }
        // Directly after an opening bracket: the container is not empty, and its first value or
        // key comes next.
        break;
      }
      eat();
      if (count_nesting) {
        --levels.open;
        leave_nested();
      }
      // No outer container is left, so the bracket just consumed closed the value being skipped.
      // Otherwise the loop goes on, as several containers may close in a row.
      if (frames.empty()) return {};
      current = frames.back();
      frames.pop_back();
      accept_comma = true;
    }

    if (current == '{') {
      const int q = peek_token();
      if (q == kEof) return fail(peek_error(ErrorCode::kEofWhileParsingObject));
      if (q != '"') return fail(peek_error(ErrorCode::kKeyMustBeAString));
      eat();
      QZ_TRY_VOID(skip_string());
      QZ_TRY_VOID(parse_colon());
    }
    // The container stays open while its next value is read at the top of the loop, for an object
    // with key and colon already passed.
    enclosing = current;
  }
}

Result<Value, JsonError> Reader::parse_value() {
  Value out;
  // Well-formed text takes the fast path, which checks as it reads but tells
  // no fault: where it gives up, the value is read again by the steps below,
  // which report the fault exactly where it is.
  if (read_well_formed_value(out)) return out;
  out = Value();
  QZ_TRY_VOID(parse_value_into(out));
  return out;
}

// Each value is built where it stays (an array's element, an object's
// member), so a tree is not moved level by level on the way up.
Result<void, JsonError> Reader::parse_value_into(Value& out) {
  const int c = peek_token();
  switch (c) {
    case kEof: return fail(peek_error(ErrorCode::kEofWhileParsingValue));
    case 'n': eat(); QZ_TRY_VOID(parse_ident("ull")); out.data_.emplace<std::nullptr_t>(); return {};
    case 't': eat(); QZ_TRY_VOID(parse_ident("rue")); out.data_.emplace<bool>(true); return {};
    case 'f': eat(); QZ_TRY_VOID(parse_ident("alse")); out.data_.emplace<bool>(false); return {};
    case '"': {
      eat();
      // Escapes are decoded straight into the value; a string without any
      // is one copy out of the text.
      std::string& s = out.data_.emplace<std::string>();
      QZ_TRY(std::string_view read, parse_string_to(s));
      // When there were escapes the view is `s` itself and nothing is left to copy. Otherwise it
      // points into the text and has to be copied into the value.
      if (read.data() != s.data()) s.assign(read);
      return {};
    }
    case '[': {
      // The level is counted before the bracket is eaten, so that the nesting error names the
      // bracket itself.
      QZ_TRY_VOID(enter_nested());
      eat();
      Result<void, JsonError> parsed = parse_array_into(out.data_.emplace<Array>());
      leave_nested();
      if (!parsed.has_value()) return parsed;
      return end_array();
    }
    case '{': {
      QZ_TRY_VOID(enter_nested());
      eat();
      Result<void, JsonError> parsed = parse_object_into(out.data_.emplace<Object>());
      leave_nested();
      // Runs even when a member failed, because it may step over white space, and an error without
      // a position, such as a repeated key's, is placed where index_ then stands. Its own fault
      // counts only if the members were read without one.
      Result<void, JsonError> end = end_object();
      if (!parsed.has_value()) return fail(fix_position(std::move(parsed).error()));
      return end;
    }
    default:
      if (c == '-' || reader_is_digit(c)) {
        QZ_TRY(Number n, parse_number());
        // As Number::to_value() has it.
        if (n.kind == Number::Kind::kUnsigned || (n.kind == Number::Kind::kSigned && n.i >= 0)) {
          // Non-negative integers are stored as uint64 whichever kind they arrive as, so int64
          // holds only negative ones here.
          out.data_.emplace<std::uint64_t>(n.kind == Number::Kind::kUnsigned ? n.u : static_cast<std::uint64_t>(n.i));
        } else if (n.kind == Number::Kind::kSigned) {
          out.data_.emplace<std::int64_t>(n.i);
        } else if (!n.wide_integer.empty()) {
          out = Value::wide_integer(n.wide_integer);
        } else {
          out.data_.emplace<DoubleNumber>(n.d, nullptr);
        }
        return {};
      }
      return fail(peek_error(ErrorCode::kExpectedSomeValue));
  }
}

// The separators of well-formed text are taken on a fast path; anything
// else goes back to the general steps, which tell the fault.
bool Reader::take_comma_before(char next) {
  // Reads without a bounds check: the caller must have peeked and found something other than kEof,
  // which also puts index_ behind any white space.
  if (text_[index_] != ',') return false;
  const std::size_t at = index_;
  eat();
  if (peek_token() == static_cast<unsigned char>(next)) return true;
  // Going back to the comma lets next_key() see the same text again and report the fault with its
  // own wording and position.
  rewind(at);
  return false;
}

bool Reader::take_comma_before_value() {
  if (text_[index_] != ',') return false;
  const std::size_t at = index_;
  eat();
  const int next = peek_token();
  // A ']' or the end of the text after the comma is left to next_element(), which tells a trailing
  // comma from an early end.
  if (next != ']' && next != kEof) return true;
  rewind(at);
  return false;
}

Result<void, JsonError> Reader::parse_array_into(Array& items) {
  items.reserve(4);
  bool first = true;
  while (true) {
    // Peeking comes before the comma test for two reasons: it skips the white space before the
    // comma and it guards the unchecked read at index_.
    if (first || peek_token() == kEof || !take_comma_before_value()) {
      QZ_TRY(bool more, next_element(first));
      if (!more) break;
    }
    // The new element is filled before another is added, so growth of the array cannot move it
    // while its reference is in use.
    QZ_TRY_VOID(parse_value_into(items.emplace_back()));
  }
  return {};
}

Result<void, JsonError> Reader::parse_object_into(Object& object) {
  // Most objects of agent output have up to eight members.
  object.reserve(8);
  reader_internal::MemberLookup members;
  bool first = true;
  while (true) {
    if (first || peek_token() == kEof || !take_comma_before('"')) {
      QZ_TRY(bool more, next_key(first));
      if (!more) break;
    }
    eat();
    QZ_TRY(std::string_view key_view, parse_string());
    // Looked up before anything is added, so a match can only be an earlier member of this object.
    Value* existing = members.find(object, key_view);
    if (existing != nullptr && options_.duplicate_keys == DuplicateKeys::kReject) {
      return fail(duplicate_field(key_view, options_.echoes));
    }
    Value* slot = existing;
    if (slot == nullptr) {
      // The member goes in before the colon is read: the key's view lasts
      // only until the next string.
      slot = &object.entries_.emplace_back(std::piecewise_construct, std::forward_as_tuple(key_view),
                                           std::forward_as_tuple())
                  .second;
      // Keeps the lookup in step with the entries, so that a later repeat of this key is found.
      members.appended(object, key_view);
    }
    // A colon directly behind the key is taken here; white space or a fault goes to parse_colon().
    if (index_ < text_.size() && text_[index_] == ':') {
      eat();
    } else {
      QZ_TRY_VOID(parse_colon());
    }
    // A repeated key keeps its first place and takes the new value.
    QZ_TRY_VOID(parse_value_into(*slot));
  }
  return {};
}

// A scalar is read in full before it is described, so a malformed one returns its own syntax error
// in place of the type error.
JsonError Reader::peek_invalid_type(std::string_view expected) {
  const int c = peek_token();
  std::string found;
  switch (c) {
    case kEof: return peek_error(ErrorCode::kEofWhileParsingValue);
    case 'n': {
      eat();
      if (auto r = parse_ident("ull"); !r.has_value()) return std::move(r).error();
      found = "null";
      break;
    }
    case 't':
    case 'f': {
      eat();
      if (auto r = parse_ident(c == 't' ? "rue" : "alse"); !r.has_value()) return std::move(r).error();
      found = c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      eat();
      Result<std::string_view, JsonError> s = parse_string();
      if (!s.has_value()) return std::move(s).error();
      found = describe_string(*s, options_.echoes);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (c == '-' || reader_is_digit(c)) {
        Result<Number, JsonError> n = parse_number();
        if (!n.has_value()) return std::move(n).error();
        found = describe(*n);
        break;
      }
      return peek_error(ErrorCode::kExpectedSomeValue);
    }
  }
  // Scalars have been consumed, so "x" at the start of a text is reported at column 3. An array or
  // object is still unread, and the position is that of the byte before its bracket, column 0 at
  // the start.
  return fix_position(invalid_type(found, expected));
}

}  // namespace qz::json
