#pragma once
// Unicode White_Space (the 25 code points of the Unicode property, among them
// the no-break space U+00A0 and the ideographic space U+3000) at the ends of
// a UTF-8 text. "Blank" in the stores' and settings' checks means empty after
// trimming this white space. Bytes that are not well-formed UTF-8 are never
// white space. Pure; callable from any thread.

#include <string_view>
#include <vector>

namespace qz {

// Whether `code_point` has the Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t code_point);

// The text without leading and trailing Unicode white space (a view into
// `text`).
[[nodiscard]] std::string_view trim_white_space(std::string_view text);
// Only the leading, or only the trailing, white space.
[[nodiscard]] std::string_view trim_white_space_start(std::string_view text);
[[nodiscard]] std::string_view trim_white_space_end(std::string_view text);

// Whether the text is empty after trimming Unicode white space.
[[nodiscard]] bool is_blank(std::string_view text);

// The pieces of `text` between runs of Unicode white space, in order, none
// empty (views into `text`).
[[nodiscard]] std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace qz
