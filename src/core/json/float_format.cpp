// Shortest round-trip float text in the reference writer's layout.
//
// std::to_chars gives the shortest digits that read back to the same value;
// they are laid out as the reference writer lays them out: decimal notation
// while the decimal point falls within a window (-5 < kk <= 16 for double,
// -6 < kk <= 13 for float, kk = position of the decimal point relative to
// the first digit), with ".0" after integral values; scientific notation
// ("1e16", "1.5e-7") outside it, without "+" and without leading zeros.

#include <charconv>
#include <cmath>
#include <string>

#include "core/json/writer.hpp"

namespace qz::json {
namespace {

template <class F>
void float_format_shortest(std::string& out, F value, int max_kk, int min_kk_exclusive) {
  if (std::signbit(value)) {
    out.push_back('-');
    value = -value;
  }
  if (value == 0) {
    out += "0.0";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // buf holds "d[.ddd]e[+-]XX".
  char digits[32];
  int length = 0;
  const char* p = buf;
  while (p < res.ptr && *p != 'e') {
    if (*p != '.') digits[length++] = *p;
    ++p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exponent);
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;    // exponent of the last digit

  if (k >= 0 && kk <= max_kk) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_kk) {
    out.append(digits, kk);
    out.push_back('.');
    out.append(digits + kk, length - kk);
  } else if (kk > min_kk_exclusive && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out.append(digits + 1, length - 1);
    }
    out.push_back('e');
    char exp_buf[8];
    const auto exp_res = std::to_chars(exp_buf, exp_buf + sizeof exp_buf, kk - 1);
    out.append(exp_buf, exp_res.ptr);
  }
}

template <class F>
std::string float_format_non_finite(F value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "inf" : "-inf";
}

}  // namespace

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  float_format_shortest(out, d, 16, -5);
}

void write_float(std::string& out, float f) {
  if (!std::isfinite(f)) {
    out += "null";
    return;
  }
  float_format_shortest(out, f, 13, -6);
}

std::string format_double(double d) {
  if (!std::isfinite(d)) return float_format_non_finite(d);
  std::string out;
  float_format_shortest(out, d, 16, -5);
  return out;
}

std::string format_float(float f) {
  if (!std::isfinite(f)) return float_format_non_finite(f);
  std::string out;
  float_format_shortest(out, f, 13, -6);
  return out;
}

}  // namespace qz::json
