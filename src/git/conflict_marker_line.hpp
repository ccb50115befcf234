#pragma once
// Reading `git diff --check` output for files that still hold conflict markers.

#include <optional>
#include <string>
#include <string_view>

namespace qz::git {

// "<path>:<line>: leftover conflict marker" gives the path, without the
// double quotes git puts around unusual names. The line number may be empty;
// any other character there, a missing colon or an empty path gives nothing.
// A path holding colons is kept whole: the split is at the last colon before
// the marker text.
std::optional<std::string> parse_conflict_marker_line(std::string_view line);

}  // namespace qz::git
