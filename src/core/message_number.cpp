/*
 * Splits the standard library's scientific output into digits and exponent, then places the
 * decimal point itself; NaN, sign, infinity and zero are settled first.
 */
#include "core/message_number.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace qz {

std::string format_message_number(double value) {
  // Tested before the sign, so a NaN with its sign bit set gets no minus.
  if (std::isnan(value)) return "NaN";
  std::string out;
  // Unlike `value < 0`, signbit also catches minus zero.
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (std::isinf(value)) return out + "inf";
  if (value == 0) return out + "0";

  // Shortest round-trip digits in scientific form: "d[.ddd]e[+-]XX".
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  // from_chars accepts a leading minus but no plus: "+21" would fail and leave the exponent 0.
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The decimal point falls after `point` digits (negative: zeros first).
  const int point = exponent + 1;
  const int length = static_cast<int>(digits.size());
  // 1.5e-7 has digits "15" and point -6, so six zeros follow "0.".
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= length) {
    out += digits;
    // 1e21 has one digit and point 22: 21 zeros are added.
    out.append(static_cast<std::size_t>(point - length), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace qz
