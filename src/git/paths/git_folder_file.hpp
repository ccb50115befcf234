#pragma once
// Reading a file of git's own folder that someone else may have replaced:
// opened without blocking (a FIFO answers at once), its type and size taken
// from the open descriptor, regular files only. A link there is followed
// only while what it names stays inside the git folder: a file elsewhere
// is never read as the repository's own.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::git {

// The entry the git folder holds under a name git printed for it (an answer
// of "git rev-parse --git-path <name>", relative to `folder`, where git ran,
// unless absolute): the folder's links resolved, the name itself kept. git's
// absolute form resolves a link at the name too, and so names what the link
// points at instead. Fails with the file system's text.
Result<std::filesystem::path, std::string> git_folder_entry(const std::filesystem::path& folder,
                                                            std::string_view printed);

// The whole content of `path`, a file inside the folder `git_dir` (the
// folder itself may be reached through links). Fails with the file system's
// text, "<path> leads outside the Git folder" for a link (or a path) that
// leaves it, and "<path> is not a regular file" for anything else.
Result<std::string, std::string> read_git_folder_file(const std::filesystem::path& git_dir,
                                                      const std::filesystem::path& path);

}  // namespace qz::git
