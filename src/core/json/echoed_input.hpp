#pragma once
// How much of a value or name from the input a failure text echoes: a
// rejected argument can be a megabyte long, and the text goes back to the
// caller and into the logs.

#include <cstddef>
#include <string>
#include <string_view>

namespace qz::json {

inline constexpr std::size_t kEchoedInputCharacters = 300;

// `text` as a failure text echoes it: its first kEchoedInputCharacters
// characters, then "…" when there were more.
[[nodiscard]] std::string echoed_input(std::string_view text);

}  // namespace qz::json
