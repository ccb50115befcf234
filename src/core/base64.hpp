#pragma once
// Base64 with the standard alphabet and padding, read strictly: the length
// is a multiple of four, '=' stands only at the end (at most two), no
// whitespace or other byte is skipped, and the unused bits of the last
// character are zero, so that every byte string has exactly one text form.

#include <optional>
#include <string>
#include <string_view>

namespace qz {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// The decoded bytes, or nullopt for any text that is not canonical Base64.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qz
