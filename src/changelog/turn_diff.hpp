#pragma once
// The full diff of one recorded turn: the tree before the turn against the
// tree after it, as the capture stored them for the entry, with both sides
// of at most 50 files. An entry without either tree gives the empty diff and
// runs no git. Blocking (up to 101 git runs): call from the blocking pool.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "git/diffs/git_diff_result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::changelog {

// "Database error: Load changelog entry failed: ..." when the session has
// no such entry.
Result<git::GitDiffResult, std::string> compute_changelog_turn_diff(storage::Database& database,
                                                                    std::string_view session_id,
                                                                    std::string_view entry_id,
                                                                    const std::filesystem::path& project_path);

}  // namespace qz::changelog
