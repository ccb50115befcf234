#pragma once
// Reader: the strict pull (streaming) JSON reader.
//
// It walks one text from the front, one token at a time, and is what both the
// Value parser and the record decoders run on, so a record decodes straight
// out of text and the first fault in document order is the one reported.
// Its texts and positions are those of the reference JSON reader the system
// speaks to ("expected `,` or `]` at line 1 column 7"): lines are 1-based,
// the column is the number of bytes from the start of the line up to and
// including the character in question (0 at the very start of a line, which
// is where an empty text fails).
//
// Two kinds of position are used, as that reader does: `error()` sits on the
// last consumed character, `peek_error()` on the next one. Errors built by a
// decoder (data errors) start without a position and are placed with
// `fix_position()` at the point the decoder gave up.
//
// Nesting deeper than 127 arrays/objects fails with "recursion limit
// exceeded". Strings must be valid UTF-8. The reader owns no text: the
// string_view passed in must outlive it, and views returned by parse_string()
// stay valid only until the next parse_string().

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/echoed_input.hpp"
#include "core/json/json_error.hpp"
#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::json {

enum class DuplicateKeys : std::uint8_t {
  kLastWins,  // a repeated key keeps its first position and its last value
  kReject,    // a repeated key fails with "duplicate field `k`"
};

// What "-0" reads as. Most documents tell numbers apart by how they are
// written, and a minus zero is no integer there (a canonical form refuses
// it); a document whose integers are all the numbers written without
// fraction or exponent reads it as the integer 0.
enum class MinusZero : std::uint8_t {
  kDouble,   // the double -0.0
  kInteger,  // the unsigned integer 0
};

// Which forms of a declared record (or tagged variant) reading text takes.
// Most documents take a record also as an array of its field values; a
// document whose schema is a closed set of keys takes objects only, and an
// array fails as any other value that is not an object.
enum class RecordForms : std::uint8_t {
  kObjectsAndArrays,
  kObjectsOnly,
};

struct ParseOptions {
  DuplicateKeys duplicate_keys = DuplicateKeys::kLastWins;
  MinusZero minus_zero = MinusZero::kDouble;
  RecordForms record_forms = RecordForms::kObjectsAndArrays;
  // How much of a string or name a failure text echoes (echoed_input.hpp).
  Echoes echoes = Echoes::kHead;
};

// The reader's own failures; error_code_text() gives the message.
enum class ErrorCode : std::uint8_t {
  kEofWhileParsingList,
  kEofWhileParsingObject,
  kEofWhileParsingString,
  kEofWhileParsingValue,
  kExpectedColon,
  kExpectedListCommaOrEnd,
  kExpectedObjectCommaOrEnd,
  kExpectedSomeIdent,
  kExpectedSomeValue,
  kInvalidEscape,
  kInvalidNumber,
  kNumberOutOfRange,
  kInvalidUnicodeCodePoint,
  kControlCharacterWhileParsingString,
  kKeyMustBeAString,
  kLoneLeadingSurrogateInHexEscape,
  kTrailingComma,
  kTrailingCharacters,
  kUnexpectedEndOfHexEscape,
  kRecursionLimitExceeded,
};

[[nodiscard]] std::string_view error_code_text(ErrorCode code);

// A number as read: unsigned for non-negative integers, signed for negative
// ones, a double for the rest (fraction, exponent, beyond 64 bits, and -0
// unless the options read it as 0).
struct Number {
  enum class Kind : std::uint8_t { kUnsigned, kSigned, kDouble };
  Kind kind = Kind::kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
  // A double that was written as an integer beyond 64 bits: its digits, sign
  // included (a view into the text read, or into the Value it came from);
  // empty for every other number.
  std::string_view wide_integer;

  [[nodiscard]] Value to_value() const;
};

class Reader {
 public:
  static constexpr int kEof = -1;

  explicit Reader(std::string_view text, ParseOptions options = {}) : text_(text), options_(options) {}
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  [[nodiscard]] const ParseOptions& options() const { return options_; }

  // Skips whitespace and returns the next byte without consuming it, or kEof.
  int peek_token() {
    // Compact text has no white space between tokens: that case first.
    if (index_ < text_.size() && static_cast<unsigned char>(text_[index_]) > ' ') {
      return static_cast<unsigned char>(text_[index_]);
    }
    return peek_token_past_space();
  }
  // Consumes the byte last returned by peek_token().
  void eat() { ++index_; }

  // Byte offset of the next unread byte; rewind() returns to such an offset
  // (at the same nesting depth) to read a stretch twice.
  [[nodiscard]] std::size_t offset() const { return index_; }
  void rewind(std::size_t offset) { index_ = offset; }

  // Errors positioned on the last consumed byte / on the next byte.
  [[nodiscard]] JsonError error(ErrorCode code) const;
  [[nodiscard]] JsonError peek_error(ErrorCode code) const;
  // Gives a positionless error the position of the last consumed byte.
  [[nodiscard]] JsonError fix_position(JsonError err) const;

  // Before consuming '[' or '{': counts one level of nesting, failing with
  // "recursion limit exceeded" at the bracket. leave_nested() after the
  // closing bracket (or on the way out after an error).
  Result<void, JsonError> enter_nested();
  void leave_nested() { ++remaining_depth_; }

  // After the first letter of null/true/false was eaten: the rest of it.
  Result<void, JsonError> parse_ident(std::string_view rest);
  // At a peeked '-' or digit: reads the whole number.
  Result<Number, JsonError> parse_number();
  // After the opening '"' was eaten: reads the rest of the string, decoding
  // escapes. The view points into the text or into scratch space.
  Result<std::string_view, JsonError> parse_string();

  // Inside an array (after '['): true when another element follows (its
  // separator consumed), false at ']' (not consumed). `first` tracks the
  // first element and is updated.
  Result<bool, JsonError> next_element(bool& first);
  // Inside an object (after '{'): true when another key follows, with its
  // opening '"' not yet consumed; false at '}' (not consumed).
  Result<bool, JsonError> next_key(bool& first);
  // Between a key and its value.
  Result<void, JsonError> parse_colon();
  // Consume the closing ']' / '}'; anything else is a fault.
  Result<void, JsonError> end_array();
  Result<void, JsonError> end_object();

  // Reads (and checks) one value of any shape without keeping it. Its
  // arrays and objects open no nesting level unless `count_nesting` says so.
  Result<void, JsonError> skip_value(bool count_nesting = false);
  // Reads one value of any shape.
  Result<Value, JsonError> parse_value();

  // The error for a value that is not of the `expected` shape: reads a scalar
  // to describe it ("invalid type: string \"x\", expected u32"), positioned
  // after it; a container is described without being read.
  [[nodiscard]] JsonError peek_invalid_type(std::string_view expected);

  // After the top-level value: only whitespace may follow.
  Result<void, JsonError> end();

 private:
  int peek_token_past_space();
  // The fast path of parse_value() for well-formed text (reader_tree.cpp):
  // reads the next value into `out` and moves past it, or answers false
  // with the offset unchanged at the first byte it does not take (a fault,
  // or nesting beyond the limit); `out` is then to be reset.
  bool read_well_formed_value(Value& out);
  class TreeReader;
  [[nodiscard]] JsonError error_at(ErrorCode code, std::size_t index) const;
  [[nodiscard]] JsonError fix_position_at(JsonError err, std::size_t index) const;
  Result<Number, JsonError> parse_number_tail(bool negative, std::size_t start, std::uint64_t significand,
                                              bool overflow);
  static bool decimal_magnitude_is_large(const char* begin, const char* end);
  // parse_string() decoding into `decoded` instead of the scratch space.
  Result<std::string_view, JsonError> parse_string_to(std::string& decoded);
  Result<void, JsonError> parse_escape(std::string& out);
  Result<void, JsonError> parse_unicode_escape(std::string& out);
  Result<std::uint16_t, JsonError> decode_hex_escape();
  Result<void, JsonError> skip_string();
  Result<void, JsonError> skip_number();
  Result<void, JsonError> parse_value_into(Value& out);
  Result<void, JsonError> parse_array_into(Array& items);
  // At a peeked byte: when it is ',' followed by `next`, consumes the comma
  // (and the white space after it) and answers true; else consumes nothing.
  bool take_comma_before(char next);
  // The same before any value but ']' (an array's next element).
  bool take_comma_before_value();
  Result<void, JsonError> parse_object_into(Object& object);

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
  ParseOptions options_;
  std::string scratch_;
};

}  // namespace qz::json
