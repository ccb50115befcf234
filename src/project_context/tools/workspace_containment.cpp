/*
 * Decides whether a path given as text lies beneath a root, first by its spelling and then by what
 * it resolves to on disk. filter_workspace_paths passes its texts to contained_relative_path,
 * which rejects absolute, home and drive forms, normalises the rest and leaves the check against
 * the resolved root to is_within_workspace_root. Nothing is remembered between calls, so an answer
 * reflects the file system at the moment of asking.
 */
#include "project_context/tools/workspace_containment.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/utf8.hpp"
#include "core/white_space.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"

namespace qz::project_context {

namespace fs = std::filesystem;

std::string workspace_root_of(std::string_view workspace_path, std::string_view project_path) {
  return std::string(is_blank(workspace_path) ? project_path : workspace_path);
}

bool is_within_workspace_root(std::string_view root, std::string_view relative) {
  // Normalising must give back exactly the same text, so a caller that passes another spelling
  // gets false instead of an answer about a different path.
  const auto again = normalize_relative_path(relative);
  if (!again || *again != relative) return false;
  const std::string_view trimmed_root = trim_white_space(root);
  if (trimmed_root.empty()) return true;
  const fs::path joined = fs::path(trimmed_root) / fs::path(relative);
  std::error_code error;
  (void)fs::status(joined, error);
  if (error) return true;  // nothing there yet: nothing to resolve
  const fs::path canonical_root = fs::canonical(fs::path(trimmed_root), error);
  if (error) return false;
  const fs::path canonical_path = fs::canonical(joined, error);
  if (error) return false;
  // Component by component, so that /work does not contain /workshop.
  auto root_part = canonical_root.begin();
  auto path_part = canonical_path.begin();
  for (; root_part != canonical_root.end(); ++root_part, ++path_part) {
    if (path_part == canonical_path.end() || *root_part != *path_part) return false;
  }
  return true;
}

std::optional<std::string> contained_relative_path(std::string_view candidate, std::string_view root) {
  const std::string_view trimmed = trim_white_space(candidate);
  if (!trimmed.empty() && (trimmed.front() == '/' || trimmed.front() == '\\' || trimmed.front() == '~')) {
    return std::nullopt;
  }
  // The second character, not the second byte: "é:x" is a drive form too.
  if (!trimmed.empty()) {
    const std::size_t first = decode_utf8_at(trimmed, 0).length;
    if (first < trimmed.size() && trimmed[first] == ':') return std::nullopt;
  }
  auto normalised = normalize_relative_path(candidate);
  if (!normalised || !is_within_workspace_root(root, *normalised)) return std::nullopt;
  return normalised;
}

std::vector<std::string> filter_workspace_paths(const std::vector<std::string>& paths, std::string_view root,
                                                std::size_t limit) {
  std::vector<std::string> kept;
  for (const auto& path : paths) {
    // Tested before each path, so a limit of 0 keeps nothing and the file system is not queried
    // again once the list is full.
    if (kept.size() >= limit) break;
    auto contained = contained_relative_path(path, root);
    // Duplicates are found in the normalised form, so two spellings of one path take up a single
    // place.
    if (contained && std::find(kept.begin(), kept.end(), *contained) == kept.end()) kept.push_back(*contained);
  }
  return kept;
}

}  // namespace qz::project_context
