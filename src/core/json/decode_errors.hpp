#pragma once
// The decoder's failure texts, worded as the reference decoder words them.
//
// All return data errors without a position; a text reader places them with
// Reader::fix_position().
//
//   invalid_type(describe(v), "u32")      invalid type: string "x", expected u32
//   invalid_value("integer `-1`", "u32")  invalid value: integer `-1`, expected u32
//   invalid_length(0, "struct R with 3 elements")
//   missing_field("id") / duplicate_field("id")
//   unknown_field("x", names)             unknown field `x`, expected `a` or `b`
//   unknown_variant("x", names)           unknown variant `x`, expected one of `a`, `b`, `c`
//
// A string value or a name taken from the input is echoed as
// echoed_input.hpp says: its first 300 characters, then "…" (inside the
// quotes or backticks), unless `echoes` is Echoes::kWhole.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/json/echoed_input.hpp"
#include "core/json/json_error.hpp"
#include "core/json/reader.hpp"
#include "core/json/value.hpp"

namespace qz::json {

// How a found value is named: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"", "sequence", "map".
[[nodiscard]] std::string describe(const Value& value);
[[nodiscard]] std::string describe(const Number& number);
[[nodiscard]] std::string describe_string(std::string_view text, Echoes echoes = Echoes::kHead);
[[nodiscard]] std::string describe_integer(std::uint64_t n);
[[nodiscard]] std::string describe_integer(std::int64_t n);
[[nodiscard]] std::string describe_integer(std::string_view digits);  // an integer beyond 64 bits, as written

[[nodiscard]] JsonError invalid_type(std::string_view found, std::string_view expected);
[[nodiscard]] JsonError invalid_value(std::string_view found, std::string_view expected);
[[nodiscard]] JsonError invalid_length(std::size_t length, std::string_view expected);
[[nodiscard]] JsonError missing_field(std::string_view name);
[[nodiscard]] JsonError duplicate_field(std::string_view name, Echoes echoes = Echoes::kHead);
[[nodiscard]] JsonError unknown_field(std::string_view name, std::span<const std::string_view> expected,
                                      Echoes echoes = Echoes::kHead);
[[nodiscard]] JsonError unknown_variant(std::string_view name, std::span<const std::string_view> expected,
                                        Echoes echoes = Echoes::kHead);

// While one is alive on this thread, an integer written beyond 64 bits is
// named and refused as the floating-point number it reads as ("invalid type:
// floating point `1.8446744073709552e19`, expected u32"); otherwise as the
// integer it was written as ("invalid value: integer `18446744073709551616`,
// expected u32"). Records whose readers name such a number as a float take
// one for the whole of their reading (record.hpp, `wide_integers_as_floats`).
class WideIntegersAsFloats {
 public:
  explicit WideIntegersAsFloats(bool active = true);
  ~WideIntegersAsFloats();
  WideIntegersAsFloats(const WideIntegersAsFloats&) = delete;
  WideIntegersAsFloats& operator=(const WideIntegersAsFloats&) = delete;

 private:
  bool active_;
};
[[nodiscard]] bool wide_integers_read_as_floats();

// "<record> with 1 element" / "<record> with N elements".
[[nodiscard]] std::string with_elements(std::string_view record, std::size_t count);

}  // namespace qz::json
