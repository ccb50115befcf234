#pragma once
// The documentation search: a fresh scan of the tree, the filters, the
// weighted term count of the prompt context's scorer, ranked and paged.
// Read-only, no lock. A workspace without documentation gives an empty
// page. Blocking.

#include <cstddef>
#include <string_view>

#include "documentation/documentation_error.hpp"
#include "documentation/documentation_records.hpp"

namespace qz::documentation {

inline constexpr std::size_t kDefaultSearchLimit = 50;

// `limit` is clamped to 1..100.
DocResult<DocumentationSearchPage> search_documentation(const DocumentationScope& scope, std::string_view query,
                                                        const DocumentationSearchFilters& filters,
                                                        std::size_t limit, std::size_t offset);

}  // namespace qz::documentation
