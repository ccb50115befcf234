#pragma once
// Whether a typed court-portal address can be used: a web address with a host.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::practice {

// `trimmed_url` is not empty.
[[nodiscard]] Result<void, std::string> check_portal_url(std::string_view trimmed_url);

}  // namespace qz::practice
