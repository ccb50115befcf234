/*
 * Lower-cases ASCII text and shortens paths for display below a root, by text alone without
 * touching the disk.
 */
#include "documentation/spec_writer/spec_writer_text.hpp"

namespace qz::documentation {

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string vault_relative_path(const std::filesystem::path& vault_root, const std::filesystem::path& written) {
  const std::filesystem::path relative = written.lexically_relative(vault_root);
  // With root `/v`, `/v/a/b.md` gives `a/b.md`; `/w/x.md` would give `../w/x.md`, so it stays
  // whole. Empty means no relative form exists.
  if (relative.empty() || *relative.begin() == "..") return written.string();
  return relative.string();
}

}  // namespace qz::documentation
