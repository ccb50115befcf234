#pragma once
// The stored capability record: `<project>/.claude/project-capabilities.json`,
// pretty JSON, replaced whole through a temporary and a rename, so a reader
// sees the old or the new record and never part of a write. The write walks
// into `.claude` without following a link, so a `.claude` planted as a link
// cannot redirect it.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "core/result.hpp"
#include "project_capabilities/capability_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::project_capabilities {

// None when there is no file. "Failed to read project-capabilities.json:
// {error}", "Failed to parse project-capabilities.json: {error}". Blocking.
Result<std::optional<ProjectCapabilitiesRecord>, std::string> read_capability_file(const std::string& project_path);

// "Failed to create .claude/ directory: {error}", "Failed to write temp
// file: {error}", "Failed to rename temp file: {error}". Blocking; the caller
// holds the repository mutation guard.
Result<void, std::string> write_capability_file(const std::string& project_path,
                                                const ProjectCapabilitiesRecord& record);

// The write under the repository mutation guard of `project_path` (refused
// with the guard's text while a supervised integration owns the project),
// on the blocking pool.
boost::asio::awaitable<Result<void, std::string>> store_project_capabilities(storage::Database& database,
                                                                             std::string project_path,
                                                                             ProjectCapabilitiesRecord record);

}  // namespace qz::project_capabilities
