#pragma once
// Where the file commands may change the disk: only beneath a project the
// core stores (a session's project or worktree, a task list's project),
// never the file system's root or the home folder themselves as a project,
// and never inside the application's own folders. Listing a folder opens
// nothing: a folder the interface has only listed stays readable and no
// more, and a folder with neither a session nor a task list is not edited.
// Through these commands an interface script then changes only the folders
// that sessions and task lists name, not whatever the user can; one that
// can store a session or a task list for a folder reaches that folder.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::project_files {

struct OpenProjectScope {
  std::vector<std::filesystem::path> project_roots;  // canonical
  std::vector<std::filesystem::path> own_folders;    // the application's, canonical where they exist
  std::optional<std::filesystem::path> home;
};

// The known roots, read from the database at each call: the stored
// sessions' projects and worktrees and the task lists' projects (a failed
// read adds none of those).
[[nodiscard]] OpenProjectScope read_open_project_scope(storage::Database& database,
                                                       std::vector<std::filesystem::path> own_folders);

// The path as it names an entry: its parent made canonical (links above it
// resolved) and its last component kept, so a link is named as itself. A
// missing parent is resolved as far as it exists. Nothing when the path has
// no last component.
[[nodiscard]] std::optional<std::filesystem::path> entry_path(const std::filesystem::path& path);

// "Path is outside the open projects: <path>" unless `entry` (an
// entry_path) lies strictly beneath one of the scope's roots and in none of
// the application's folders.
[[nodiscard]] Result<void, std::string> check_inside_open_projects(const OpenProjectScope& scope,
                                                                  const std::filesystem::path& entry,
                                                                  const std::string& shown_path);

}  // namespace qz::project_files
