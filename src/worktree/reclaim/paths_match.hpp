#pragma once
// Whether two path texts name the same place: both resolved (a missing path
// through its nearest existing ancestor) and compared component by
// component; when either cannot be resolved, the texts compared with "/" and
// "\" alike and ASCII letters without regard to case. Blocking (file system).

#include <string_view>

namespace qz::worktree {

[[nodiscard]] bool paths_match_normalized(std::string_view a, std::string_view b);

}  // namespace qz::worktree
