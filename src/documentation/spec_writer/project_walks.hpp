#pragma once
// The two listings of a project tree that the spec context uses. Both
// follow links to folders (each folder entered once, by device and inode,
// so a link cycle ends) and answer paths relative to `base`. Blocking.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qz::documentation {

// A folder's device and inode: what a walk remembers to enter it once.
using FolderIdentity = std::pair<dev_t, ino_t>;

// Files down to `depth` folder levels (".git", "dist", "build" and
// "node_modules" not entered).
void collect_files_to_depth(const std::filesystem::path& dir, std::size_t depth, const std::filesystem::path& base,
                            std::vector<std::string>& out);

// Files named one of `names` at any depth (".git", "dist", ".next",
// "build", "target", "__pycache__" and "node_modules" not entered).
void collect_named_files(const std::filesystem::path& dir, const std::vector<std::string>& names,
                         const std::filesystem::path& base, std::vector<std::string>& out);

}  // namespace qz::documentation
