/*
 * Decides whether two path texts mean the same place by resolving them on disk, and compares the
 * trimmed texts when at least one cannot be resolved.
 */
#include "sessions/recovery/checkout_path_match.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace qz::sessions {

namespace checkout_path_match_detail {

std::string_view without_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

// The error-code overload of canonical turns a missing path into nullopt instead of an exception.
std::optional<std::string> canonical_text(std::string_view path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  auto resolved = std::filesystem::canonical(std::filesystem::path(path), error);
  if (error) return std::nullopt;
  return resolved.native();
}

}  // namespace checkout_path_match_detail

bool same_checkout_path(std::string_view a, std::string_view b) {
  namespace detail = checkout_path_match_detail;
  const auto canonical_a = detail::canonical_text(a);
  // When `a` fails to resolve, `b` is not tried, since the text comparison is already settled.
  const auto canonical_b = canonical_a ? detail::canonical_text(b) : std::nullopt;
  if (canonical_a && canonical_b) return *canonical_a == *canonical_b;
  return detail::without_trailing_slashes(a) == detail::without_trailing_slashes(b);
}

}  // namespace qz::sessions
