#pragma once
// Which processes have a given file open: every /proc/<pid>/fd entry is
// compared, by device and inode, with the file. Processes whose descriptor
// table cannot be read (another user's, or one that ended during the scan)
// are passed over. Blocking (reads /proc); callable from any thread.

#include <sys/types.h>

#include <filesystem>
#include <vector>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::process {

// The holders in ascending pid order; empty when none. Fails with the
// system's error when the file itself cannot be examined (ENOENT when it is
// gone) or /proc cannot be listed.
Result<std::vector<pid_t>, IoError> processes_holding_file_open(const std::filesystem::path& file);

}  // namespace qz::process
