/*
 * Decides whether two path texts lead to one place, resolving the part that exists and keeping
 * missing names as text. A NormalizedPathMatch resolves its own path once, when it is built. Each
 * comparison then goes from the cheapest test to the dearest: equal text, device and inode, full
 * resolution of the other path.
 */
#include "platform/fs/path_identity.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace qz::platform {

namespace {

std::optional<std::filesystem::path> resolve_existing_folder(const std::filesystem::path& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

// A dangling link counts as missing here, so it stays in the result under its own name.
bool path_exists_following_links(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

std::optional<std::filesystem::path> canonicalize_allowing_missing_tail(const std::filesystem::path& path) {
  if (path.empty()) return std::nullopt;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) return std::nullopt;

  std::vector<std::filesystem::path> names;
  for (const auto& name : absolute.relative_path()) {
    if (name.empty() || name == ".") continue;
    names.push_back(name);
  }
  // The deepest ancestor that exists; the root always does.
  std::size_t existing = names.size();
  std::filesystem::path ancestor;
  // With only /home/u there, /home/u/a/b has four names, fails at 4 and 3 and stops at 2; a and b
  // are put back on below. The test for 0 comes before the decrement, which would wrap the
  // unsigned count.
  for (;; --existing) {
    ancestor = absolute.root_path();
    for (std::size_t i = 0; i < existing; ++i) ancestor /= names[i];
    if (existing == 0 || path_exists_following_links(ancestor)) break;
  }
  auto resolved = resolve_existing_folder(ancestor);
  if (!resolved) return std::nullopt;
  for (std::size_t i = existing; i < names.size(); ++i) *resolved /= names[i];
  return resolved;
}

bool paths_match_normalized(std::string_view left, std::string_view right) {
  return NormalizedPathMatch(left).matches(right);
}

NormalizedPathMatch::NormalizedPathMatch(std::string_view path)
    : text_(path), resolved_(canonicalize_allowing_missing_tail(std::filesystem::path(path))) {
  struct stat status {};
  if (resolved_ && ::stat(text_.c_str(), &status) == 0) identity_ = std::pair(status.st_dev, status.st_ino);
}

bool NormalizedPathMatch::matches(std::string_view other) const {
  // The same text resolves the same way (or fails the same way) and matches.
  if (other == text_) return true;
  if (!resolved_) return false;
  // Two existing paths on different files cannot resolve to one place: one
  // stat settles most comparisons without resolving every folder on the way.
  if (identity_) {
    struct stat status {};
    // Different files settle it, but equal device and inode do not: two hard links share both and
    // are still different paths, so that case goes on to the full comparison.
    if (::stat(std::string(other).c_str(), &status) == 0 && std::pair(status.st_dev, status.st_ino) != *identity_) {
      return false;
    }
  }
  const auto resolved_other = canonicalize_allowing_missing_tail(std::filesystem::path(other));
  return resolved_other && *resolved_other == *resolved_;
}

}  // namespace qz::platform
