#pragma once
// Small helpers the documentation files share.

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "documentation/field_rules.hpp"

namespace qz::documentation::internal {

inline std::string errno_text(int error_number) {
  return std::error_code(error_number, std::generic_category()).message();
}

// Whether `path` begins, component by component, with `root`.
inline bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto part = path.begin();
  for (const auto& component : root) {
    if (part == path.end() || *part != component) return false;
    ++part;
  }
  return true;
}

inline bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The path's names joined by "/": a backslash separates too, and empty
// pieces (doubled or trailing separators) and inner "." pieces are dropped,
// so "coding/x.md/" and "coding/x.md/." name the file coding/x.md rather
// than a folder of that name.
inline std::string slash_joined(std::string_view relative) {
  std::string text;
  if (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) text = "/";
  for (const std::string_view piece : path_pieces(relative)) {
    if (!text.empty() && text.back() != '/') text += '/';
    text.append(piece);
  }
  return text;
}

}  // namespace qz::documentation::internal
