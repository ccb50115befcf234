/*
 * Decides by name alone which entries the project views hide and what extension a name has.
 */
#include "git/files/project_entry_names.hpp"

#include <algorithm>
#include <array>

namespace qz::git {

bool is_ignored_project_entry_name(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kIgnored = {
      ".git",     ".venv",    ".next",     ".nuxt",        "venv",        "target",      ".turbo",       ".cache",
      "coverage", ".angular", ".DS_Store", "__pycache__", ".svelte-kit", ".quillarbor", "node_modules",
  };
  return std::ranges::find(kIgnored, name) != kIgnored.end();
}

std::optional<std::string_view> file_name_extension(std::string_view name) {
  // Without this test the last dot, at index 1, would give ".." an empty extension.
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "archive.tar.gz" gives "gz". The result points into the caller's text and must not outlive it.
  return name.substr(dot + 1);
}

}  // namespace qz::git
