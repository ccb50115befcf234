#pragma once
// The stored changelog entries as the interface lists them: a session's, a
// project's with each entry's session name, and the deletion of one. Failures
// are the database error's display text. Synchronous: callers run them on
// the blocking pool.

#include <string>
#include <vector>

#include "changelog/changelog_entry.hpp"
#include "core/result.hpp"

namespace qz::storage {
class Database;
}

namespace qz::changelog {

[[nodiscard]] Result<std::vector<ChangelogEntry>, std::string>
list_session_changelog_entries(storage::Database &database,
                               const std::string &session_id);
[[nodiscard]] Result<std::vector<ProjectChangelogEntry>, std::string>
list_project_changelog_entries(storage::Database &database,
                               const std::string &project_path);
[[nodiscard]] Result<void, std::string>
delete_changelog_entry(storage::Database &database,
                       const std::string &entry_id);

} // namespace qz::changelog
