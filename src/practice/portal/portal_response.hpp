#pragma once
// The cases of a court portal search answer as snapshots. The answer is
// read by element-name patterns (any namespace prefix, any attributes, any
// letter case), not by an XML parser: the service's answer shape varies and
// only a few elements matter.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "practice/portal_snapshot.hpp"

namespace qz::practice {

// One snapshot per case element, in document order; never fails.
[[nodiscard]] std::vector<CaseSnapshot> parse_court_case_response(std::string_view body);

// The raw contents of every element named `name`, in order.
[[nodiscard]] std::vector<std::string> find_elements(std::string_view text, std::string_view name);

// The first non-empty cleaned text (markup removed, the five entities
// decoded once, trimmed) among the first elements of the candidate names.
[[nodiscard]] std::optional<std::string> first_element_text(std::string_view text,
                                                            std::initializer_list<std::string_view> names);

}  // namespace qz::practice
