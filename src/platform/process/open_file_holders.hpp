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

// Removes `file` (a lock a killed writer left) only when no process has it
// open at that moment: proven by the descriptor scan, never guessed from the
// file's age. For a lock its writer creates exclusively, no new holder can
// appear while it exists. A file already gone is reported, not an error.
enum class UnheldRemoval { kRemoved, kAlreadyGone, kHeldOpen };
struct UnheldRemovalResult {
  UnheldRemoval removal = UnheldRemoval::kRemoved;
  std::vector<pid_t> holders;  // with kHeldOpen
};
struct UnheldRemovalError {
  bool while_removing = false;  // else while looking for holders
  IoError error;
};
Result<UnheldRemovalResult, UnheldRemovalError> remove_file_unless_held_open(const std::filesystem::path& file);

}  // namespace qz::process
