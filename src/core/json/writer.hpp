#pragma once
// Writer: compact JSON text, appended to a caller-owned string.
//
// Strings are escaped as the reference writer does: \" \\ \n \r \t \b \f,
// other control characters as \u00XX (lowercase hex); '/' and non-ASCII UTF-8
// go out unchanged. Doubles and floats are written in their shortest
// round-trip form ("1.0", "0.85", "1e16", "1.5e-7"); a float at its own
// precision. NaN and infinities are written as null.
//
// Commas are placed by the writer: call key() before each member value and
// the value calls in order; begin/end must pair up.

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace qz::json {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void null();
  void boolean(bool b);
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  void integer(I n) {
    if constexpr (std::is_signed_v<I>) {
      signed_integer(static_cast<std::int64_t>(n));
    } else {
      unsigned_integer(static_cast<std::uint64_t>(n));
    }
  }
  void number(double d);
  void number(float f);
  void string(std::string_view s);
  void value(const Value& v);
  // Appends already-serialised JSON text as one value.
  void raw(std::string_view json);

  void begin_array();
  void end_array();
  void begin_object();
  void key(std::string_view k);
  void end_object();

 private:
  void signed_integer(std::int64_t n);
  void unsigned_integer(std::uint64_t n);
  void separate() {
    if (need_comma_) out_.push_back(',');
  }

  std::string& out_;
  bool need_comma_ = false;
};

// Compact text of `value`.
[[nodiscard]] std::string to_string(const Value& value);

// The pieces, for callers that build text by hand.
void write_escaped_string(std::string& out, std::string_view s);  // with the quotes
void write_double(std::string& out, double d);
void write_float(std::string& out, float f);

// The shortest round-trip forms used by the writer and in decoder messages
// ("floating point `1.5`"); non-finite values give "NaN", "inf", "-inf".
[[nodiscard]] std::string format_double(double d);
[[nodiscard]] std::string format_float(float f);

}  // namespace qz::json
