#pragma once
// Team claim patterns: whether a workspace path falls under a claim's
// `path_glob`. Both sides are normalised first (white space trimmed, "\" as
// "/", leading "./" and outer "/" removed). A pattern without "*" claims the
// path itself and everything below it; with "*" it is matched segment by
// segment ("**" spans any number of segments, "*" any run of characters
// inside one), and "dir/**" also claims "dir" itself. Case-sensitive.

#include <string>
#include <string_view>

namespace qz::team {

[[nodiscard]] bool path_matches_glob(std::string_view pattern, std::string_view path);

// A path's scope form: normalised as above, then lower-cased. Claims are
// recorded in this form; empty when nothing of the path is left.
[[nodiscard]] std::string normalise_scope_path(std::string_view path);

// Whether two path scopes overlap: the literal components of each (those
// before the first one holding "*") are compared, and the shorter list being
// the start of the longer one is an overlap. So equal paths, a directory and
// anything beneath it, and a glob and any path under its literal prefix
// overlap; an entry without a literal component overlaps everything.
[[nodiscard]] bool paths_overlap(std::string_view a, std::string_view b);

}  // namespace qz::team
