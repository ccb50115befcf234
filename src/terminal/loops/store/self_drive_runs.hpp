#pragma once
// Deva-duzid rows: one opaque JSON document per project in self_drive_runs,
// stamped with the time of its last save.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::storage {
class Database;
}

namespace qz::terminal {

// "Get self_drive_run failed: " + error; absent when the project has no row.
Result<std::optional<std::string>> get_self_drive_data(storage::Database& database, std::string_view project_path);
// Stamps the clock's time in milliseconds. "Upsert self_drive_run failed: ".
Result<void> upsert_self_drive_run(storage::Database& database, std::string_view project_path,
                                   std::string_view data_json, const time::Clock& clock = time::system_clock());
// (project path, document), most recently saved first. "Prepare list
// self_drive_runs failed: ", "Query list self_drive_runs failed: ",
// "Row iterate failed: " + error.
Result<std::vector<std::pair<std::string, std::string>>> list_self_drive_runs(storage::Database& database);
// "Delete self_drive_run failed: " + error.
Result<void> delete_self_drive_run(storage::Database& database, std::string_view project_path);

}  // namespace qz::terminal
