#pragma once
// Supervised merge-integration runs moved into quarantine: a run's row is
// copied into merge_integration_runs_quarantine with the time and reason and
// removed from merge_integration_runs, all or nothing; and the receipt purge,
// which moves every stored run there when supervised Git integration is off.

#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"

namespace qz::storage {
class Database;
}

namespace qz::merge_integration {

inline constexpr std::size_t kMergeRunIdLimit = 128;

// Refuses a blank id, one with control characters or one longer than 128
// bytes before the lock; then one immediate transaction: copy exactly one
// row, delete exactly one row, commit. "Merge integration run <id> was not
// found for quarantine" when there is no such run.
Result<void> quarantine_merge_integration_run(storage::Database& database, std::string_view run_id,
                                              std::string_view reason, const time::Clock& clock = time::system_clock());

// Reads every run id (oldest creation first) under the lock, releases it,
// then quarantines the runs one by one (each quarantine takes the lock
// itself), stopping at the first failure, which is returned unchanged (the
// runs moved before it stay moved). The moved ids in order. "Prepare receipt
// purge scan failed: ", "Scan receipts failed: ", "Read receipts failed: " +
// error.
Result<std::vector<std::string>> retire_merge_integration_receipts(storage::Database& database,
                                                                   std::string_view reason);

}  // namespace qz::merge_integration
