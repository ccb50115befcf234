#pragma once
// The one canonical JSON writer: every byte string that is hashed, signed or
// compared across devices is written here. No white space; object members in
// ascending order of their keys' UTF-8 bytes (a prefix first, so "B" < "a" <
// "ab"); arrays in their order; strings with exactly the escapes \" \\ \b \t
// \n \f \r and \u00xx (lower-case) for the other control characters, every
// other character (the solidus, U+007F, all non-ASCII) as its raw bytes.
//
// Which numbers may be written is the caller's policy: the task-sync records
// admit only unsigned integers up to 2^53 - 1, the general (jcs) form any
// 64-bit integer. A number held as floating point (1.0, 1e3, -0) is refused
// by both.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::remote_core {

enum class NumberPolicy : std::uint8_t {
  kSafeUnsigned,  // 0 .. 2^53 - 1 only
  kAnyInteger,    // any int64 or uint64
};

inline constexpr std::uint64_t kLargestSafeInteger = 9007199254740991ULL;  // 2^53 - 1

// The value held a number the policy refuses.
struct RefusedNumber {};

// Appends the canonical text of `value` to `out`. On a refused number `out`
// holds a partial text, which the caller discards.
Result<void, RefusedNumber> write_canonical_json(const json::Value& value, NumberPolicy policy, std::string& out);

// The same into a new text.
Result<std::string, RefusedNumber> canonical_json_text(const json::Value& value, NumberPolicy policy);

// Appends `text` as a canonical JSON string (quotes included).
void append_canonical_string(std::string_view text, std::string& out);

// The key order of canonical objects: UTF-8 bytes compared as unsigned
// values, a prefix before the longer key.
[[nodiscard]] bool canonical_key_less(std::string_view a, std::string_view b);

}  // namespace qz::remote_core
