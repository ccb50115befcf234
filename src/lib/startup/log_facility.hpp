#pragma once
// The application's log file: `quillarbor.log` in the state folder.

#include "platform/dirs/app_paths.hpp"

namespace qz::lib {

// One file, level Info, at most 5,000,000 bytes, no older copies kept; every
// record written through to the file as it is logged. The folder is created
// (or narrowed to) 0700, the file 0600, and a link at its name is refused.
// A failure only leaves a "WARNING: ..." line on standard error: logging to
// the file stays off.
void install_log_facility(const platform::AppPaths& paths);

}  // namespace qz::lib
