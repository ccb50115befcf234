#pragma once
// Cuts of texts counted in Unicode code points, never inside a character.

#include <cstddef>
#include <string>
#include <string_view>

namespace qz::duo {

// The first `limit` code points of `text` (all of it when it is shorter),
// nothing appended.
[[nodiscard]] std::string take_leading_chars(std::string_view text, std::size_t limit);

}  // namespace qz::duo
