#pragma once
// The writes of the merge integration ledger: reserving a run's first row,
// persisting the next revision, force-releasing an active run with an audit
// record. Each takes the database lock itself and runs inside one immediate
// transaction with a read-back; any failure rolls it back, so the ledger is
// left as it was. Every failure is a database AppError ("Database error: "
// + message). Blocking (database, path resolution); callers hold the
// worktree lifecycle lock.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "storage/merge_integration/merge_integration_run.hpp"
#include "storage/records/merge_integration_owners.hpp"

namespace qz::storage {
class Database;
}

namespace qz::merge_integration {

// The first row (revision 1). The payload's checks, the recovery-receipt
// proof checks ("new receipts must start queued in preflight; ...",
// "recovered ... was not independently verified"), both path keys and
// "project_path and worktree_path resolve to the same directory", the
// durable session's identity, then: an equal stored run comes back as it
// is; "run {id} already exists with a different receipt; list and reconcile
// it"; "... with a different immutable identity"; "Reserve merge
// integration run failed: {error}" (a unique active index among others);
// "Reserved merge integration run could not be read back", "... failed
// read-back verification"; "Begin/Commit merge integration reservation
// failed: ".
Result<storage::StoredMergeIntegrationRun> reserve_merge_integration_record(
    storage::Database& database, const storage::MergeIntegrationRun& run,
    const storage::MergeIntegrationTransitionProofs& proofs);

// The next revision of a stored run, in order: expected revision >= 1, the
// payload, the row (an exact replay comes back unchanged whatever the
// expected revision), immutable identity, compare-and-swap, the transition
// rules, not terminal, time not backwards, a session hand-over's durable
// identity, the update and its read-back.
Result<storage::StoredMergeIntegrationRun> persist_merge_integration_revision(
    storage::Database& database, const storage::MergeIntegrationRun& proposed, std::int64_t expected_revision,
    const storage::MergeIntegrationTransitionProofs& proofs);

// Ends an active run at once: "completed" when its integration is verified
// and `live_integration_proven`, else "cancelled"; `forceReleased` set,
// `error` cleared, `updatedAt` now, every other field kept. The prior row is
// archived in merge_integration_force_releases first.
Result<storage::StoredMergeIntegrationRun> force_release_merge_integration_record(
    storage::Database& database, std::string_view run_id, std::int64_t expected_revision, bool live_integration_proven,
    const time::Clock& clock = time::system_clock());

// The archive snapshot of a raw row: compact JSON, keys runId ...
// updatedAt, payloadJson as one string.
[[nodiscard]] std::string archive_merge_integration_row_snapshot(const storage::MergeIntegrationLedgerRow& row);

}  // namespace qz::merge_integration
