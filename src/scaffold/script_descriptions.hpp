#pragma once
// The short description written beside each runnable command of a
// project's instruction file.

#include <string>
#include <string_view>

namespace qz::scaffold {

// A fixed rule table over the script's name and command line (the command
// may be empty, as for a Makefile target). Always gives a text: when no rule
// names the script, the command itself in backticks, cut at 57 bytes past 60.
[[nodiscard]] std::string describe_script(std::string_view name, std::string_view command);

}  // namespace qz::scaffold
