/*
 * Validates a version text by cutting it from the right: build identifiers after the first '+',
 * then pre-release identifiers after the first '-', then exactly three dot-separated numbers.
 * Valid text comes back unchanged, anything else as nullopt.
 */
#include "core/semantic_version.hpp"

#include <algorithm>

namespace qz {
namespace semantic_version_detail {

bool is_identifier_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_digits(std::string_view part) {
  return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
}

// The digits are never converted, so a number of any length passes.
bool is_number(std::string_view part) { return is_digits(part) && (part.size() == 1 || part.front() != '0'); }

// Dot-separated identifiers, none empty; with `numbers_strict`, an
// all-digit identifier has no leading zero.
bool are_identifiers(std::string_view text, bool numbers_strict) {
  while (true) {
    const auto dot = text.find('.');
    const auto part = text.substr(0, dot);
    if (part.empty() || !std::ranges::all_of(part, is_identifier_character)) return false;
    // With strict numbers "01" fails, while "0" and "01a" pass.
    if (numbers_strict && is_digits(part) && !is_number(part)) return false;
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace semantic_version_detail

std::optional<std::string> canonical_semantic_version(std::string_view text) {
  using namespace semantic_version_detail;
  auto core = text;
  const auto plus = core.find('+');
  if (plus != std::string_view::npos) {
    if (!are_identifiers(core.substr(plus + 1), false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  // Searched only after the build part is cut off, since that part may hold '-' itself, as in
  // "1.0.0+a-b".
  const auto minus = core.find('-');
  if (minus != std::string_view::npos) {
    if (!are_identifiers(core.substr(minus + 1), true)) return std::nullopt;
    core = core.substr(0, minus);
  }
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    if (!is_number(core.substr(0, dot))) return std::nullopt;
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return std::string(text);
}

}  // namespace qz
