#pragma once
// The removal of "." and ".." segments from a URL path, as URL parsing
// removes them; shared by every reader of file URLs so they agree on which
// file a URL names.

#include <string>
#include <string_view>

namespace qz {

// A URL path (beginning with "/") with its "." and ".." segments removed:
// "%2e" counts as ".", a ".." never climbs above the first segment, and a dot
// segment at the end leaves an empty last segment ("/a/b/.." is "/a/"). The
// other segments are kept as written (not decoded).
[[nodiscard]] std::string remove_url_dot_segments(std::string_view path);

}  // namespace qz
