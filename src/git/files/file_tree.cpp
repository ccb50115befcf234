/*
 * Builds a nested list of a folder's entries by depth-first recursion. read_file_tree checks the
 * root and turns errors into text, build_file_tree opens the root, following a link there, and
 * build_level lists, sorts and descends. Each child folder is opened by name relative to its
 * parent's open descriptor, so the joined paths serve the output and are not used to open anything
 * below the root.
 */
#include "git/files/file_tree.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/utf8.hpp"
#include "git/files/folder_entries.hpp"
#include "git/files/project_entry_names.hpp"

namespace qz::git {
namespace file_tree_detail {

// Levels count from 0. A folder at level 4 is still opened, but the call for level 5 returns an
// empty list without reading it.
constexpr int kDeepestLevel = 4;

Result<std::vector<FileTreeNode>, IoError> build_level(int folder, const std::filesystem::path& folder_path,
                                                       int level) {
  std::vector<FileTreeNode> nodes;
  if (level > kDeepestLevel) return nodes;
  QZ_TRY(FolderListing listing, list_folder(folder));
  // An entry that cannot be read ends the listing quietly: what was read is kept.
  auto& entries = listing.entries;
  // Sorting uses the raw bytes, before any conversion: folder "src" comes before file "a.txt", and
  // file "B" before file "a".
  std::ranges::sort(entries, [](const FolderEntry& a, const FolderEntry& b) {
    const bool a_folder = a.kind == FolderEntryKind::kFolder;
    const bool b_folder = b.kind == FolderEntryKind::kFolder;
    if (a_folder != b_folder) return a_folder;
    return a.name < b.name;
  });
  for (const FolderEntry& entry : entries) {
    // The converted name is for display and filtering; joining and opening below keep the raw
    // bytes, because a replaced byte would no longer match the entry on disk.
    std::string name = to_valid_utf8(entry.name);
    if (is_ignored_project_entry_name(name)) continue;
    if (entry.kind == FolderEntryKind::kLink) continue;
    const std::filesystem::path path = folder_path / entry.name;
    FileTreeNode node{.name = std::move(name), .path = to_valid_utf8(path.native()), .children = {}, .extension = {}};
    // Links are skipped above, so an entry's own type is what it resolves to;
    // one whose metadata cannot be read counts as a file.
    node.is_dir = entry.kind == FolderEntryKind::kFolder;
    if (node.is_dir) {
      QZ_TRY(fs::UniqueFd child, open_child_folder(folder, entry.name));
      QZ_TRY(auto children, build_level(child.get(), path, level + 1));
      node.children = std::move(children);
    } else if (auto extension = file_name_extension(node.name)) {
      node.extension = std::string(*extension);
    }
    nodes.push_back(std::move(node));
  }
  return nodes;
}

}  // namespace file_tree_detail

Result<std::vector<FileTreeNode>, IoError> build_file_tree(const std::filesystem::path& folder, int level) {
  if (level > file_tree_detail::kDeepestLevel) return std::vector<FileTreeNode>{};
  QZ_TRY(fs::UniqueFd fd, open_folder(folder, /*follow_link=*/true));
  return file_tree_detail::build_level(fd.get(), folder, level);
}

Result<std::vector<FileTreeNode>, std::string> read_file_tree(const std::string& root_path) {
  struct stat info {};
  // The NUL test must come first: c_str() would end at the NUL and stat would check a shorter
  // path.
  if (root_path.find('\0') != std::string::npos || ::stat(root_path.c_str(), &info) != 0) return fail("Path does not exist: " + root_path);
  if (!S_ISDIR(info.st_mode)) return fail("Path is not a directory: " + root_path);
  auto tree = build_file_tree(root_path, 0);
  if (!tree.has_value()) return fail(tree.error().display());
  return std::move(*tree);
}

}  // namespace qz::git
