/*
 * Refuses a checkout while a running build of the same session, or one in an overlapping folder,
 * could still write to it. The checkout and each running build's directory are resolved by
 * scope_key, compared with begins_with, and the conflicts are gathered into one error text.
 */
#include "terminal/build/build_writers.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "utils/workspace_directory.hpp"

namespace qz::terminal {
namespace build_writers_detail {

Result<std::filesystem::path, std::string> scope_key(const std::string& path) {
  auto scope = utils::resolve_workspace_directory(path);
  if (!scope.has_value()) return fail("workspace path is unavailable or invalid: " + scope.error());
  // Linux paths are case-sensitive: App and app are two folders, compared by
  // their canonical bytes.
  return std::filesystem::path(*scope);
}

// Compares whole components, so /w/app/src begins with /w/app but /w/app-2 does not. Equal paths
// match as well.
bool begins_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto part = path.begin();
  for (const auto& wanted : prefix) {
    if (part == path.end() || *part != wanted) return false;
    ++part;
  }
  return true;
}

}  // namespace build_writers_detail

Result<void, std::string> check_checkout_build_writers(BuildRegistry& registry, const std::string& session_id,
                                                       const std::string& checkout_path) {
  using namespace build_writers_detail;
  auto checkout = scope_key(checkout_path);
  if (!checkout.has_value()) return fail("Could not resolve build cleanup scope: " + checkout.error());
  std::vector<std::string> conflicts;
  {
    auto runs = registry.runs.lock();
    for (const auto& [entry_id, entry] : *runs) {
      if (entry.status != BuildRunStatus::kRunning) continue;
      auto key = scope_key(entry.working_dir);
      // A directory that cannot be resolved fails the whole check, even for another session's
      // build, because an overlap cannot be ruled out.
      if (!key.has_value()) {
        return fail(fmt::format("Could not verify running build {} workspace {}: {}", entry_id, entry.working_dir,
                                key.error()));
      }
      // Both directions count: a build in /w can write into checkout /w/app, just as one in
      // /w/app/src can.
      const bool blocks = entry.session_id == session_id || begins_with(*key, *checkout) || begins_with(*checkout, *key);
      if (blocks) conflicts.push_back(fmt::format("{} (session {}, cwd {})", entry_id, entry.session_id, entry.working_dir));
    }
  }
  if (conflicts.empty()) return {};
  // Sorting keeps the text independent of the registry's iteration order.
  std::sort(conflicts.begin(), conflicts.end());
  return fail(fmt::format("A running build can still write this checkout: {}", fmt::join(conflicts, ", ")));
}

}  // namespace qz::terminal
