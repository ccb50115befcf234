#pragma once
// Pattern-group filter of the project-context report tool.

#include <string>
#include <string_view>
#include <vector>

namespace qz::project_context {

// True when any text of any group contains `item` as a substring; an empty
// item is contained in every text (but not in an empty group list).
bool matches_any_pattern_group(std::string_view item, const std::vector<std::vector<std::string>>& groups);

}  // namespace qz::project_context
