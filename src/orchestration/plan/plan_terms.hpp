#pragma once
// The JSON terms every rule of a compiled orchestration plan is written in.
//
// Integers are told apart by how they were written: the JSON reader keeps a
// number without fraction or exponent as an integer kind, so 3.0 and 3e0 are
// numbers but never integers. Equality of two values is json::Value's own
// (different kinds differ, 2 differs from 2.0, arrays in order, objects as
// unordered key sets). Trimming is the Unicode White_Space trim.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/json/value.hpp"

namespace qz::orchestration::plan {

// A number written without fraction or exponent, 0 to 2^64 - 1.
[[nodiscard]] bool is_non_negative_integer(const json::Value& value);
// Such a number from `low` to `high`.
[[nodiscard]] bool is_integer_between(const json::Value& value, std::uint64_t low, std::uint64_t high);
// A non-negative integer from 1 to 2^63 - 1.
[[nodiscard]] bool is_positive_integer(const json::Value& value);
// Any number that is finite and not negative (minus zero is not negative).
[[nodiscard]] bool is_finite_non_negative_number(const json::Value& value);
// The number as a 64-bit float when it is finite and not negative.
[[nodiscard]] std::optional<double> finite_non_negative(const json::Value* value);

// Whether the text equals its trimmed form.
[[nodiscard]] bool is_trimmed(std::string_view text);

// Whether `value` is an object holding exactly `keys`.
[[nodiscard]] bool has_exact_keys(const json::Value& value, std::initializer_list<std::string_view> keys);

// A member of an object, nullptr when missing or `object` is not an object.
[[nodiscard]] inline const json::Value* member(const json::Value& object, std::string_view key) {
  return object.find(key);
}
// The string member, nullptr when missing or not a string.
[[nodiscard]] const std::string* string_member(const json::Value& object, std::string_view key);

}  // namespace qz::orchestration::plan
