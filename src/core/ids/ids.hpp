#pragma once
// Identifiers: random UUIDs (version 4) and request ids.

#include <optional>
#include <string>
#include <string_view>

namespace qz::ids {

// "3f2b8c1e-9d4a-4b7e-8f00-1c2d3e4f5a6b": lowercase, hyphenated.
[[nodiscard]] std::string new_uuid_v4();

// "req_" followed by 32 lowercase hex digits (a version 4 UUID without hyphens).
[[nodiscard]] std::string new_request_id();

// Whether `text` is a UUID in the lowercase hyphenated form (any version).
[[nodiscard]] bool is_lowercase_uuid(std::string_view text);

// Whether `text` is a UUID as the interface may send one: hyphenated
// (8-4-4-4-12) or 32 bare hex digits, letters of either case.
[[nodiscard]] bool is_uuid_text(std::string_view text);

// Such a UUID grouped 8-4-4-4-12 and lower-cased; nothing for any other
// text. Wrappers (braces, "urn:uuid:") are each caller's own rule.
[[nodiscard]] std::optional<std::string> canonical_uuid_text(std::string_view text);

}  // namespace qz::ids
