#pragma once
// Path patterns, as Team claims and path scopes use them: whether a
// workspace path falls under a pattern. Both sides are normalised first (white space trimmed, "\" as
// "/", leading "./" and outer "/" removed). A pattern without "*" claims the
// path itself and everything below it; with "*" it is matched segment by
// segment ("**" spans any number of segments, "*" any run of characters
// inside one), and "dir/**" also claims "dir" itself. Case-sensitive.

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace qz::utils {

enum class GlobCase { kSensitive, kAsciiInsensitive };

// With kAsciiInsensitive the ASCII letters of both sides are lowered first.
[[nodiscard]] bool path_matches_glob(std::string_view pattern, std::string_view path,
                                     GlobCase letter_case = GlobCase::kSensitive);

// The segment walk behind path_matches_glob, for callers with segment
// rules of their own: whether `path` matches `pattern` segment for segment,
// a "**" pattern segment spanning any number of path segments (none too) and
// every other one matching exactly one path segment by `segment_matches`
// (pattern segment, path segment). Nothing is normalised. Decided in
// pattern × path segment steps, however many "**" the pattern holds.
using GlobSegmentMatch = std::function<bool(std::string_view pattern, std::string_view segment)>;
[[nodiscard]] bool glob_segments_match(std::span<const std::string_view> pattern,
                                       std::span<const std::string_view> path, const GlobSegmentMatch& segment_matches);

// Whether an entry named exactly `name` has a pattern matching `path`
// (path_matches_glob); stops at the first match. `name_of` and `pattern_of`
// read an entry's name and pattern.
template <class Entries, class NameOf, class PatternOf>
[[nodiscard]] bool any_named_pattern_matches(const Entries& entries, std::string_view name, std::string_view path,
                                             NameOf name_of, PatternOf pattern_of) {
  for (const auto& entry : entries) {
    if (std::string_view(name_of(entry)) == name && path_matches_glob(pattern_of(entry), path)) return true;
  }
  return false;
}

// A path's scope form: normalised as above, then lower-cased; empty when
// nothing of the path is left.
[[nodiscard]] std::string normalise_scope_path(std::string_view path);

// Whether two path scopes overlap: the literal components of each (those
// before the first one holding "*") are compared, and the shorter list being
// the start of the longer one is an overlap. So equal paths, a directory and
// anything beneath it, and a glob and any path under its literal prefix
// overlap; an entry without a literal component overlaps everything.
[[nodiscard]] bool paths_overlap(std::string_view a, std::string_view b);
// The same test on two paths already in their scope form, for callers that
// compare one path with many.
[[nodiscard]] bool scope_paths_overlap(std::string_view a, std::string_view b);

}  // namespace qz::utils
