#pragma once
// Writes the verification workflow section into the project's CLAUDE.md
// once, under the repository mutation guard: appended after the file's text
// (trailing white space dropped) or as a new file with a title line. The
// file is replaced atomically and must lie inside the project.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::documentation {

// "added", or "already_exists" when the section's heading is in the file.
boost::asio::awaitable<Result<std::string, std::string>> add_verification_workflow_to_claude_md(
    storage::Database& database, std::string project_path);

}  // namespace qz::documentation
