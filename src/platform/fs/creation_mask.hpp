#pragma once
// The permissions the user's own programs give what they create. The core
// runs under the file creation mask (umask) it was started with and never
// changes it, so its children and the files and folders it creates with the
// usual 0666/0777 follow the user's choice; the core's private files set
// their own modes (0600, 0700). A writer that sets a mode exactly after the
// creation (an atomic replacement's fchmod) asks here for the mode a new
// file of the user's would get, or a replaced or copied one keeps. Callable
// from any thread.

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace qz::fs {

// The process's creation mask, read from /proc/self/status, which shows it
// without changing it.
[[nodiscard]] mode_t creation_mask();

// 0666 less the creation mask: a new file as an editor or a shell's
// redirection makes it.
[[nodiscard]] mode_t user_file_mode();

// The mode a writer that replaces `path` whole gives the new file: the
// permission bits of the regular file there (a file the user narrowed or
// opened stays so), else user_file_mode(). A link there is not followed.
[[nodiscard]] mode_t replaced_file_mode(const std::filesystem::path& path);
// The same for the entry `name` of the folder open on `dir_fd`.
[[nodiscard]] mode_t replaced_file_mode_at(int dir_fd, const std::string& name);

// The mode a copy of `source` gets, as cp makes one: the permission bits of
// the regular file there (a link is followed, as the copy reads through it)
// less the creation mask, so the copy of a private document stays private;
// else user_file_mode().
[[nodiscard]] mode_t copied_file_mode(const std::filesystem::path& source);

}  // namespace qz::fs
