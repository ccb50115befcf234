#pragma once
// The store's reads of merge-operation records, which only the writer merge
// saga writes: one record by its key, whether a step attempt has one, and a
// run's intents that never completed (a merge the application stopped in
// the middle of). Each takes the lock for its one query and opens no
// transaction, so it sees a saga transaction whole or not at all.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "orchestration/records/stored_records.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

// In either status.
Result<OrchestrationMergeOperation> read_merge_intent(storage::Database& database, std::string_view operation_key);
Result<bool> merge_operation_exists(storage::Database& database, std::string_view run_id, std::string_view step_id,
                                    std::int64_t attempt);
// Oldest first, then by key; an unknown run has none.
Result<std::vector<OrchestrationMergeOperation>> list_pending_merge_intents(storage::Database& database,
                                                                            std::string_view run_id);

}  // namespace qz::orchestration
