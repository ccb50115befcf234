#pragma once
// Base64 with the standard alphabet and padding, read strictly: the length
// is a multiple of four, '=' stands only at the end (at most two), no
// whitespace or other byte is skipped, and the unused bits of the last
// character are zero, so that every byte string has exactly one text form.

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz {

[[nodiscard]] std::string base64_encode(std::string_view bytes);

// The decoded bytes, or nullopt for any text that is not canonical Base64.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);
// The same, saying what is wrong with a text that is not: "the length 5 is
// not a multiple of 4", "invalid character at offset 3", "nonzero unused
// bits in the last character at offset 7".
[[nodiscard]] Result<std::string, std::string> base64_decode_explained(std::string_view text);

}  // namespace qz
