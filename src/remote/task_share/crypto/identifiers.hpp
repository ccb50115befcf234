#pragma once
// The small value checks every task-sync value passes before it is written
// into canonical JSON, associated data or a signed statement. Nothing is
// normalised: a value that fails stops the operation. The four range checks
// look alike but carry different ranges and texts, and each caller needs its
// own.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::remote {

inline constexpr std::uint64_t kLargestTaskSyncInteger = 9007199254740991ULL;  // 2^53 - 1

// The 36-character lower-case hyphenated form with a version digit 1..8;
// "Task-sync identifiers must be canonical lowercase UUIDs." otherwise.
Result<void, std::string> require_canonical_uuid(std::string_view text);
[[nodiscard]] bool is_canonical_uuid(std::string_view text);

// Any of the usual UUID texts, hex digits in either case: hyphenated, 32
// digits without hyphens, hyphenated in braces, or "urn:uuid:" and the
// hyphenated form. What the cloud and older releases stored as device ids.
[[nodiscard]] bool is_uuid_in_any_form(std::string_view text);

// A counter (key epoch, membership generation): 1 .. 2^53 - 1, else "Task-sync
// {name} is outside the uint53 range.".
Result<void, std::string> require_safe_integer(std::uint64_t value, std::string_view name);

// A stored signed counter placed into a signed record: 0 .. 2^53 - 1; below
// 0 "The decrypted task board has an invalid {label}.", from 2^53 "A task
// has an invalid {label} for encrypted sharing.".
Result<std::uint64_t, std::string> require_safe_counter(std::int64_t value, std::string_view label);

// A stored signed integer entering a projection: 0 .. 2^53 - 1, else "A task
// has an invalid {label} for encrypted sharing.".
Result<std::uint64_t, std::string> require_json_safe_integer(std::int64_t value, std::string_view label);

// A projection's unsigned value leaving for a signed row: from 2^63 "The
// decrypted task board has an invalid {label}.", above 2^53 - 1 "A task has
// an invalid {label} for encrypted sharing.".
Result<std::int64_t, std::string> invalid_board_field_error(std::uint64_t value, std::string_view label);

}  // namespace qz::remote
