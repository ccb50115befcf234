#pragma once
// Debug forms of plain values, used in diagnostic log lines.

#include <string>
#include <string_view>

namespace qz {

// The text in double quotes with \", \\, \n, \r, \t and \u{..} escapes for
// other control characters; other characters as they are.
std::string debug_quote(std::string_view text);

}  // namespace qz
