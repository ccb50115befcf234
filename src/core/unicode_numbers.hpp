#pragma once
// Whether a code point is a number (a decimal digit, a letter number such as
// a Roman numeral, or another numeric sign such as a fraction or a
// superscript digit) of any script, by the Unicode character database.

namespace qz {

[[nodiscard]] bool is_unicode_number(char32_t code_point);

}  // namespace qz
