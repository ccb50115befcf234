#pragma once
// The recall status views' reads: the project's own note count and notes by
// type, its harvest count, and its recent harvests and brief injections.
// Read-only single statements. The lists are lenient: a row that cannot be
// read is left out and a failed step ends the list quietly; only preparing
// or binding fails them.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "storage/records/list_row_mappers.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

// "count_recall_notes: " + error.
Result<std::int64_t> count_recall_notes(storage::Database& database, std::string_view project_path);
// "recall_notes_by_type prepare: ", "recall_notes_by_type query: " + error.
Result<std::vector<std::pair<std::string, std::int64_t>>> recall_notes_by_type(storage::Database& database,
                                                                               std::string_view project_path);
// "count_recall_harvests: " + error.
Result<std::int64_t> count_recall_harvests(storage::Database& database, std::string_view project_path);
// Newest first. "list_recall_harvests prepare: ", "list_recall_harvests query: " + error.
Result<std::vector<storage::RecallHarvestRow>> list_recall_harvests(storage::Database& database,
                                                                    std::string_view project_path, std::int64_t limit);
// Newest first. "list_recall_enrichments prepare: ", "list_recall_enrichments query: " + error.
Result<std::vector<storage::RecallEnrichmentRow>> list_recall_enrichments(storage::Database& database,
                                                                          std::string_view project_path,
                                                                          std::int64_t limit);

}  // namespace qz::recall
