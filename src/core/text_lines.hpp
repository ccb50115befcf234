#pragma once
// The lines of a text: split at line feeds, a carriage return before one
// dropped. A final line feed ends the last line rather than opening an
// empty one, so "a\nb\n" and "a\r\nb" both give "a", "b".

#include <string_view>
#include <vector>

namespace qz {

[[nodiscard]] std::vector<std::string_view> text_lines(std::string_view text);

}  // namespace qz
