#pragma once
// jcs: the canonical byte form of a general JSON document (RFC 8785 in its
// white space, literals, escapes and member sorting), with 64-bit integers as
// the only numbers and member names sorted by UTF-8 bytes. The writer is the
// one of canonical_json.hpp under its any-integer policy.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/value.hpp"
#include "core/result.hpp"

namespace qz::remote_core::jcs {

// The failures, in the order the parse tests them. Callers word their own
// messages.
enum class CanonicalJsonError : std::uint8_t {
  kUnsupportedNumber,  // a number held as floating point
  kInvalidJson,        // not UTF-8, or not one JSON document (nesting beyond 127 included)
  kNotAnObject,        // the top-level value is not an object
  kNotCanonical,       // the bytes differ from the canonical form of what they hold
};

// Appends the canonical form of `value` (any kind at the top) to `out`; on
// kUnsupportedNumber `out` holds a partial form.
Result<void, CanonicalJsonError> write_canonical_json(const json::Value& value, std::string& out);

// The object that `bytes` hold, when they are exactly its canonical form.
Result<json::Value, CanonicalJsonError> parse_canonical_json_object(std::string_view bytes);

}  // namespace qz::remote_core::jcs
