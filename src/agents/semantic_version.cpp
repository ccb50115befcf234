/*
 * Parses version text strictly, prints it back and orders two versions. Parsing works from the
 * right: the build part is cut off first, then the pre-release, and what remains must be three
 * dotted numbers. Ordering goes field by field and leaves pre-releases to compare_pre, which
 * counts on the absence of leading zeros that the parser enforces.
 */
#include "agents/semantic_version.hpp"

#include <charconv>
#include <vector>

namespace qz::agents {

namespace semantic_version_detail {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Digits that do not fit 64 bits give nothing rather than wrapping: 18446744073709551615 parses,
// one more does not. "0" passes, "01" does not.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Keeps empty pieces, so "1..2" gives three parts and "" gives one empty part; callers reject
// these themselves. The parts are views into the caller's text.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return parts;
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  for (auto part : split_dots(s)) {
    if (part.empty()) return false;
    for (char c : part) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    if (numeric_rule && is_digits(part) && part.size() > 1 && part.front() == '0') return false;
  }
  return true;
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  if (a == b) return std::strong_ordering::equal;
  if (a.empty()) return std::strong_ordering::greater;  // a release is above its pre-releases
  if (b.empty()) return std::strong_ordering::less;
  const auto pa = split_dots(a);
  const auto pb = split_dots(b);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    const bool na = is_digits(pa[i]);
    const bool nb = is_digits(pb[i]);
    if (na && nb) {
      // Without leading zeros the longer run of digits is the larger number, so 9 sorts below 10
      // with no conversion, and identifiers too long for 64 bits still compare correctly.
      if (pa[i].size() != pb[i].size()) return pa[i].size() <=> pb[i].size();
      if (auto c = pa[i].compare(pb[i]); c != 0) return c <=> 0;
    } else if (na != nb) {
      // A numeric identifier sorts below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
      return na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = pa[i].compare(pb[i]); c != 0) {
      return c <=> 0;
    }
  }
  // All shared identifiers are equal, so the shorter list comes first: alpha before alpha.1.
  return pa.size() <=> pb.size();
}

}  // namespace semantic_version_detail

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (auto c = semantic_version_detail::compare_pre(a.pre, b.pre); c != 0) return c;
  // Comparing the build too keeps this order in agreement with the defaulted ==, which also looks
  // at it.
  if (auto c = a.build.compare(b.build); c != 0) return c <=> 0;
  return std::strong_ordering::equal;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  using namespace semantic_version_detail;
  SemanticVersion out;
  // The plus must be cut before the dash is sought, because build text may hold dashes:
  // "1.0.0+a-b" has build "a-b" and no pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    out.build = std::string(text.substr(plus + 1));
    if (!valid_identifiers(out.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  // Only the first dash separates, so "1.0.0-x-y" has the pre-release "x-y".
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    out.pre = std::string(text.substr(dash + 1));
    if (!valid_identifiers(out.pre, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto numbers = split_dots(text);
  if (numbers.size() != 3) return std::nullopt;
  const auto major = parse_number(numbers[0]);
  const auto minor = parse_number(numbers[1]);
  const auto patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  out.major = *major;
  out.minor = *minor;
  out.patch = *patch;
  return out;
}

}  // namespace qz::agents
