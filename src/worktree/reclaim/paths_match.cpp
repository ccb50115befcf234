/*
 * Decides whether two path texts name the same place by turning each into a canonical path and
 * comparing the results. A path that does not fully exist is resolved through the nearest ancestor
 * that does, so a deleted checkout can still be matched. If either side resolves to nothing, both
 * original texts go to a plain character comparison instead.
 */
#include "worktree/reclaim/paths_match.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qz::worktree {

namespace paths_match_detail {

// The canonical form of the longest existing ancestor with the missing
// components appended; nothing when no ancestor resolves.
std::optional<std::filesystem::path> resolve_through_ancestor(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::filesystem::path existing{std::string(text)};
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  while (!existing.empty()) {
    // With only /a on disk, /a/b/c fails twice, leaving missing as c, b; walking it backwards
    // gives /a/b/c again under the resolved /a.
    auto canonical = std::filesystem::canonical(existing, ec);
    if (!ec) {
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) canonical /= *it;
      return canonical.lexically_normal();
    }
    // A root is its own parent, so without this check the loop would not end. A relative name with
    // no existing ancestor runs down to an empty path instead.
    if (existing == existing.parent_path()) break;
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  return std::nullopt;
}

bool loose_text_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) {
    if (c == '/') return '\\';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
  };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace paths_match_detail

bool paths_match_normalized(std::string_view a, std::string_view b) {
  const auto resolved_a = paths_match_detail::resolve_through_ancestor(a);
  const auto resolved_b = paths_match_detail::resolve_through_ancestor(b);
  if (resolved_a && resolved_b) return *resolved_a == *resolved_b;
  return paths_match_detail::loose_text_equal(a, b);
}

}  // namespace qz::worktree
