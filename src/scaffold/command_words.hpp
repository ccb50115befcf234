#pragma once
// The program a command line starts, past leading environment assignments.

#include <optional>
#include <string_view>

namespace qz::scaffold {

// The first white-space-separated word that holds no "=", or nothing when
// every word holds one ("A=1 B=2 npm test" gives "npm").
[[nodiscard]] std::optional<std::string_view> first_command_word(std::string_view command);

}  // namespace qz::scaffold
