#pragma once
// Failure texts of the supervised merge-integration runs.

#include <string>

namespace qz {
class IoError;
}

namespace qz::merge_integration {

// "Couldn't inspect cleaned worktree absence: <I/O error>".
std::string cleaned_worktree_absence_unknown_message(const IoError& cause);

}  // namespace qz::merge_integration
