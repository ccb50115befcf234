#pragma once
// Whether two paths lead to one file: both are stat'ed following links and
// their (st_dev, st_ino) identities compared.

#include <filesystem>

#include "core/io_error.hpp"
#include "core/result.hpp"

namespace qz::worktree {

// The error of the first path that cannot be reached (a missing side, a
// dangling link).
Result<bool, IoError> is_same_file(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace qz::worktree
