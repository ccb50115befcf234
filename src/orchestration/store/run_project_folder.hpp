#pragma once
// A reopened run must get its project key back, which means resolving its
// project folder on disk. The file system is never read under the database
// lock, so operations that may reopen a run look the folder up first, in a
// short read of their own, and pass the outcome into their transaction.

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

// The outer result fails when the run cannot be read; the inner one is
// check_project_path of its stored project path, kept for the transaction
// to use only when it needs it.
Result<Result<std::string>> resolve_run_project_folder(storage::Database& database, std::string_view run_id);

}  // namespace qz::orchestration
