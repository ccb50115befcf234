#pragma once
// Debug forms of plain values, used in diagnostic log lines.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// The text in double quotes with \", \\, \n, \r, \t and \u{..} escapes for
// other control characters (U+0000..U+001F, U+007F..U+009F); other
// characters as they are.
std::string debug_quote(std::string_view text);

// None, or Some("text") with the text quoted as above.
std::string debug_optional(const std::optional<std::string>& text);

// ["a", "b"]: each item quoted as above.
std::string debug_list(const std::vector<std::string>& items);

// None, or Some(["a", "b"]).
std::string debug_optional_list(const std::optional<std::vector<std::string>>& items);

}  // namespace qz
