/*
 * Tells whether an item occurs, case-sensitively, inside some text of nested groups, stopping at
 * the first text containing it.
 */
#include "project_context/tools/report_pattern_filter.hpp"

namespace qz::project_context {

bool matches_any_pattern_group(std::string_view item, const std::vector<std::vector<std::string>>& groups) {
  for (const auto& group : groups) {
    for (const auto& text : group) {
      if (text.find(item) != std::string::npos) return true;
    }
  }
  return false;
}

}  // namespace qz::project_context
