#pragma once
// Log bytes as text: what is not well-formed UTF-8 becomes U+FFFD, one per
// offending byte, so stored samples and fingerprints are always valid text.

#include <string>
#include <string_view>

namespace qz::monitor {

[[nodiscard]] std::string to_valid_utf8(std::string_view bytes);

}  // namespace qz::monitor
