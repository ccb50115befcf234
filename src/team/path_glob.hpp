#pragma once
// Team claim patterns: whether a workspace path falls under a claim's
// `path_glob`. Both sides are normalised first (white space trimmed, "\" as
// "/", leading "./" and outer "/" removed). A pattern without "*" claims the
// path itself and everything below it; with "*" it is matched segment by
// segment ("**" spans any number of segments, "*" any run of characters
// inside one), and "dir/**" also claims "dir" itself. Case-sensitive.

#include <string_view>

namespace qz::team {

[[nodiscard]] bool path_matches_glob(std::string_view pattern, std::string_view path);

}  // namespace qz::team
