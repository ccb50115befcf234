#pragma once
// Numbers written into user-visible messages: the shortest decimal digits
// that read back as the same 64-bit float, laid out without an exponent and
// without a fraction when the value is integral (2.0 is "2", 1e21 is
// "1000000000000000000000", 1.5e-7 is "0.00000015"). Minus zero keeps its
// sign ("-0"); non-finite values are "NaN", "inf" and "-inf". Pure.

#include <string>

namespace qz {

[[nodiscard]] std::string format_message_number(double value);

}  // namespace qz
