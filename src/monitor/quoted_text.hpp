#pragma once
// A value as monitor messages show it: in double quotes, with quotes,
// backslashes and control characters escaped by a backslash.

#include <string>
#include <string_view>

namespace qz::monitor {

[[nodiscard]] std::string quoted_value(std::string_view text);

}  // namespace qz::monitor
