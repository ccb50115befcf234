#pragma once
// While supervised git integration is on, a branch that a live session's
// worktree of the same repository holds (by its recorded branch or by what
// that worktree has checked out now) is merged only through that session's
// own actions, never by the plain branch merge. Blocking (database, git).

#include <filesystem>
#include <string>

#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::commands {

Result<void, git::GitOpError> refuse_session_owned_branch(storage::Database& database,
                                                          const std::filesystem::path& project_path,
                                                          const std::string& source_branch);

}  // namespace qz::commands
