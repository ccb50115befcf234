#pragma once
// The untracked files of a checkout as the team verifier's cache key takes
// them, from "git ls-files --others --exclude-standard -z". A path that is
// not UTF-8 is refused instead of being decoded lossily: two different
// paths must never give the same key text.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace qz::git {

// The paths in git's order (nothing trimmed, sorted or de-duplicated),
// empty pieces dropped; "Team verifier found a non-UTF-8 untracked path;
// refusing an unsafe cache key" when any piece is not UTF-8.
Result<std::vector<std::string>, std::string> parse_untracked_path_list(std::string_view output);

}  // namespace qz::git
