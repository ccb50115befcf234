#pragma once
// Opening files without following links planted by someone else.
//
// Every file the core creates in its own folders goes through these: a
// symbolic link at the final component is refused (ELOOP), every descriptor
// is close-on-exec, and new files get exactly the mode asked for.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.hpp"
#include "platform/fs/file_error.hpp"
#include "platform/fs/unique_fd.hpp"

namespace qz::fs {

// open(2) with O_NOFOLLOW | O_CLOEXEC added to `flags`. With O_CREAT a new
// file gets `mode` (after the umask). Step text on failure: "cannot open".
Result<UniqueFd, FileError> open_no_follow(const std::filesystem::path& path, int flags, mode_t mode = 0600);

// Opens `relative` below the open directory `dir_fd`, one component at a
// time, refusing a symbolic link at every component (and "..").
// `flags`/`mode` apply to the last component. Step text: "cannot open".
Result<UniqueFd, FileError> open_beneath(int dir_fd, const std::filesystem::path& relative, int flags,
                                         mode_t mode = 0600);

// Opens `relative` below the open directory `dir_fd` for reading, following
// the links met on the way as long as every step stays below `dir_fd`; a
// resolution that would leave it (an absolute link, a link or ".." that climbs
// out) fails with EXDEV, and nothing outside is ever opened. Step text:
// "cannot open".
Result<UniqueFd, FileError> open_resolved_beneath(int dir_fd, const std::filesystem::path& relative, int flags);

// Like open_resolved_beneath, with an absolute link below the folder also
// followed when what it names lies beneath `dir` (the path `dir_fd` was
// opened at; the folder itself may be reached through links). A link that
// leads out fails with EXDEV unless what it names does not exist, which is
// an ordinary failure (ENOENT). Step text: "cannot open".
Result<UniqueFd, FileError> open_resolved_within(int dir_fd, const std::filesystem::path& dir,
                                                 const std::filesystem::path& relative, int flags);

// Opens (creating when missing, mode 0600) `path` for appending, refusing a
// link at the final component and anything that is not a regular file.
Result<UniqueFd, FileError> open_for_append(const std::filesystem::path& path, mode_t mode = 0600);

// Creates `dir` and its missing ancestors with mode 0700. Existing folders
// are left as they are. Step text: "cannot create folder"; a component that
// exists and is not a folder fails with ENOTDIR.
Result<void, FileError> create_private_dirs(const std::filesystem::path& dir);

// The same for folders in a place of the user's (a project, a checkout, a
// cabinet): new folders get 0777 less the creation mask, as mkdir -p makes
// them from the user's shell.
Result<void, FileError> create_user_dirs(const std::filesystem::path& dir);

// What `ensure_private_dir` does with an existing folder that others may enter.
enum class LooseFolder {
  kNarrow,  // one of ours: brought to 0700 (a folder of another user is left as it is)
  kRefuse,  // a shared place (the temp folder): only a folder of ours at 0700 is used
};

// Creates `dir` like create_private_dirs, then checks the folder itself. With
// kRefuse a link there fails with ELOOP, and a folder owned by another user or
// open to others fails with EPERM (step "cannot use folder"). With kNarrow a
// folder of ours with group or other bits is set to 0700.
Result<void, FileError> ensure_private_dir(const std::filesystem::path& dir, LooseFolder loose);

// fsync of a directory, so that a rename or a new entry in it is durable.
Result<void, FileError> sync_directory(const std::filesystem::path& dir);

}  // namespace qz::fs
