#pragma once
// GitOperationRecord: a recorded guarded git write, as record_git_operation
// answers with it. Declared once, with the store that reads and writes it.

#include "git/store/git_operations.hpp"

namespace qz::git {

using storage::GitOperationRecord;

}  // namespace qz::git
