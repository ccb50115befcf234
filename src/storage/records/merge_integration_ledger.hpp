#pragma once
// The merge-integration ledger as session recovery reads and clears it: the
// text rule of the ledger's fields, the listing, the dismissal of a finished
// run, and the release of a run that strands a workspace. Every failure is a database AppError;
// the ledger's own rule failures read "Invalid merge integration run: ...".
// Blocking (database).
//
// Rows are decoded by the ledger's one decoder
// (storage/merge_integration/merge_integration_codec.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"
#include "storage/records/merge_integration_owners.hpp"

namespace qz::storage {

class Connection;
class Database;

inline constexpr std::size_t kMergeLedgerIdLimit = 128;

// "Invalid merge integration run: {field} must not be empty" (blank after
// trimming white space), "... {field} exceeds the {limit}-byte limit",
// "... {field} contains control characters" (C0, DEL, C1), in that order.
Result<void> check_ledger_text(std::string_view field, std::string_view text, std::size_t limit);

// "completed" and "cancelled" are their own ledger status; every other run
// status is "active".
[[nodiscard]] std::string_view ledger_status_for(std::string_view run_status);

// Oldest first (created_at, then run_id); only status 'active' unless
// `include_finished`. "Lock poisoned: ...", "Prepare merge integration
// ledger query failed: ", "Query merge integration ledger failed: ",
// "Decode merge integration ledger row failed: " + error, or the first
// decoder failure (no partial list). The rows are copied under the lock and
// decoded after it is released.
Result<std::vector<StoredMergeIntegrationRun>> list_merge_integration_runs(Database& database,
                                                                          bool include_finished);

// Deletes a finished ('completed' or 'cancelled') run whose revision is still
// `expected_revision`, in one immediate transaction with a read-back; every
// failure leaves the ledger unchanged. The run id's text rule (label
// "run_id"), "... expected_revision must be at least 1" (both before the
// lock), "Begin merge integration dismissal failed: ", the read and decode
// failures, "Merge integration run not found: {id}", "Merge integration run
// {id} revision compare-and-swap failed: expected {e}, found {s}", "Merge
// integration run {id} is active and cannot be dismissed", "Dismiss merge
// integration run failed: ", "Merge integration run {id} dismissal failed
// read-back verification", "Commit merge integration dismissal failed: ".
Result<void> dismiss_merge_integration_run(Database& database, std::string_view run_id,
                                           std::int64_t expected_revision);

// Ends an active run that strands its workspace: still at
// `expected_revision` and 'active', it becomes 'cancelled' in its column and
// its payload (phase and status "cancelled", `updatedAt` and the updated_at
// column now, in the ledger's millisecond "Z" form; the released run must
// still pass the record rules), revision + 1, in one
// immediate transaction with a read-back. The row is kept, so the run stays
// on record and can be dismissed later. Texts as the dismissal's, with
// "release" for "dismissal" ("Begin merge integration release failed: ",
// ...), "Merge integration run {id} is already terminal ({status})",
// "Invalid merge integration run: expected_revision cannot be incremented
// safely", "Release merge integration run {id} failed: ", "Merge
// integration run {id} lost revision {e} ownership during release".
Result<StoredMergeIntegrationRun> release_stranded_merge_integration_run(
    Database& database, std::string_view run_id, std::int64_t expected_revision,
    const time::Clock& clock = time::system_clock());

}  // namespace qz::storage
