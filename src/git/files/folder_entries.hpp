#pragma once
// Reading one folder of a project for the project views: the folder is held
// open and entries are typed by their own metadata, never by following a
// link, so a link (or a link loop) is seen as a link and nothing below it is
// ever read. Blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::git {

enum class FolderEntryKind : std::uint8_t {
  kFolder,
  kLink,
  kOther,
  kUnknown,  // its own metadata could not be read
};

struct FolderEntry {
  std::string name;  // the raw bytes of the name
  FolderEntryKind kind = FolderEntryKind::kUnknown;
};

struct FolderListing {
  std::vector<FolderEntry> entries;  // in the order the system listed them
  // Set when reading the next entry failed; the entries before it are kept.
  std::optional<IoError> read_error;
};

// Opens `path` as a folder for listing; a link as the last component is
// followed only when `follow_link` is set.
Result<fs::UniqueFd, IoError> open_folder(const std::filesystem::path& path, bool follow_link);
// Opens the folder `name` inside the open folder `parent`, never through a link.
Result<fs::UniqueFd, IoError> open_child_folder(int parent, const std::string& name);

// Every entry of the open folder but "." and "..". Fails only when the
// listing cannot start; `folder` stays open and owned by the caller.
Result<FolderListing, IoError> list_folder(int folder);

}  // namespace qz::git
