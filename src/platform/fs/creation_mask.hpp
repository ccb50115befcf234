#pragma once
// The permissions the user's own programs give what they create. The core
// runs under the file creation mask (umask) it was started with and never
// changes it, so its children and the files and folders it creates with the
// usual 0666/0777 follow the user's choice; the core's private files set
// their own modes (0600, 0700). A writer that sets a mode exactly after the
// creation (an atomic replacement's fchmod) asks here for the mode a new
// file of the user's would get. Callable from any thread.

#include <sys/types.h>

#include <filesystem>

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

}  // namespace qz::fs
