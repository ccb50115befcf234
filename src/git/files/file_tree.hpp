#pragma once
// The file panel's tree of a folder: every entry down to the fifth level
// below the root, the ignored names (project_entry_names.hpp) left out.
// Links are never listed nor followed into, so a link loop or a link that
// leaves the folder shows nothing. Blocking: call it from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::git {

struct FileTreeNode {
  std::string name;  // ill-formed UTF-8 shown with U+FFFD
  // The parent's path and the name joined with '/'; the root's own entries
  // start with the root path exactly as the caller gave it.
  std::string path;
  bool is_dir = false;
  std::optional<std::vector<FileTreeNode>> children;  // folders only (empty on the fifth level)
  std::optional<std::string> extension;                // files with an extension only
  friend bool operator==(const FileTreeNode&, const FileTreeNode&) = default;
};

// The entries of `folder`, built at `level` (the root's entries are level
// 0; above 4 the list is empty): folders first, then by the names' bytes.
// The first folder that cannot be opened anywhere below fails the build;
// a single entry that cannot be read is skipped.
Result<std::vector<FileTreeNode>, IoError> build_file_tree(const std::filesystem::path& folder, int level);

// "Path does not exist: <root>", "Path is not a directory: <root>", or
// the error of the first folder that cannot be read.
Result<std::vector<FileTreeNode>, std::string> read_file_tree(const std::string& root_path);

}  // namespace qz::git

template <>
struct qz::json::RecordTraits<qz::git::FileTreeNode> {
  using R = git::FileTreeNode;
  static constexpr std::string_view name = "FileTreeNode";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name), field("path", &R::path), field("is_dir", &R::is_dir),
                      field("children", &R::children).skip_if_none(), field("extension", &R::extension).skip_if_none());
};
