#pragma once
// The merge-handover run ledger (merge_handover_runs): reserving a run,
// storing its seed-restore snapshot, advancing it one stage at a time,
// failing it, and reading it back.
//
// Every operation runs on the calling thread (blocking: SQLite). Input checks
// run before the `Database` lock is taken; each operation then holds the lock
// only for its own statements and releases it before it reads the changed row
// back with `find_merge_handover_run` (so the row returned can already show a
// later change by another caller). The writes are single statements whose
// WHERE repeats the state the caller expects (status 'active', the stage), so
// a step is recorded at most once; the unique indexes of active rows decide
// between racing reservations. Rows are never deleted here.
//
// Failures are DatabaseErrors (displayed "Database error: <message>"): the
// "Invalid merge handover run: ..." checks of merge_handover_fields.hpp,
// "Lock poisoned: poisoned lock: another task failed inside", and the
// messages named at each operation (a trailing ": " is followed by SQLite's
// text).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "git/handover/store/merge_handover_run.hpp"

namespace qz::storage {
class Database;
}

namespace qz::git {

// The stored run, or nothing when no run has this id. "Load merge handover
// run failed: ".
Result<std::optional<MergeHandoverRun>> find_merge_handover_run(storage::Database& database, std::string_view run_id);

// Every active run, oldest reservation first (then by run id). "Prepare
// active merge handover query failed: ", "Query active merge handovers
// failed: ", "Decode active merge handovers failed: ".
Result<std::vector<MergeHandoverRun>> list_active_merge_handover_runs(storage::Database& database);

// The checks of a new run, in their order (the first failure is reported):
// bounded texts, object ids, the artifact path, distinct sessions, distinct
// canonical identities, distinct branches, and a supported source agent
// (claude_code, codex or opencode: the table admits grok, a new run does not).
Result<void> validate_new_merge_handover_run(const NewMergeHandoverRun& run);
// One Markdown file directly under .quillarbor/handovers ('/' or '\').
Result<void> validate_artifact_relative_path(std::string_view path);

// Checks and stores a new run, active at merge-pending. "Reserve merge
// handover run failed: " (a unique index or table check among others),
// "Reserved merge handover run could not be loaded afterwards".
Result<MergeHandoverRun> insert_merge_handover_run(storage::Database& database, const NewMergeHandoverRun& run);

// Stores (or, with no snapshot, clears) the seed-restore snapshot of a run
// active at seed-target, after checking it names the run's target session
// and agent; the text is kept byte for byte. "Merge handover run not found:
// <id>", "Load merge handover seed identity failed: ", "Merge handover run
// <id> can save seed restoration only while active at seed-target", "Save
// merge handover seed restoration failed: ", "Merge handover run <id> lost
// seed-target ownership", "Saved merge handover seed restoration could not be
// loaded afterwards".
Result<MergeHandoverRun> save_merge_handover_seed_restore_record(storage::Database& database, std::string_view run_id,
                                                                 std::optional<std::string_view> snapshot);
// The snapshot's shape and durable target identity (pure).
Result<void> validate_seed_restore_snapshot(std::string_view snapshot, std::string_view target_session_id,
                                            std::string_view source_agent_id);

// Moves an active run from `expected_stage` to the next stage (exactly one
// step); leaving merge-pending fixes `merge_sha`, which no other step may
// name. Clears the seed-restore snapshot. "Merge handover run not found:
// <id>", "... is already terminal (<status>)", "... stage compare-and-swap
// failed: expected <e>, found <s>", "... already has a merge identity", "...
// is missing its immutable merge identity", "Advance merge handover run
// failed: ", "... lost its <expected> compare-and-swap".
Result<MergeHandoverRun> advance_merge_handover_run_record(storage::Database& database, std::string_view run_id,
                                                           std::string_view expected_stage,
                                                           std::string_view next_stage,
                                                           std::optional<std::string_view> merge_sha);

// Ends an active run at `expected_stage` as failed with `error` stored as
// given; the stage and merge commit stay. "Fail merge handover run failed: ",
// "Merge handover run <id> lost its <expected> failure compare-and-swap"
// (also for a missing run).
Result<MergeHandoverRun> fail_merge_handover_run_record(storage::Database& database, std::string_view run_id,
                                                        std::string_view expected_stage, std::string_view error);

// The canonical identity key of a directory: its resolved path (links, "."
// and ".." resolved; the same bytes as the start-up key derivation). Linux
// paths are case-sensitive, so nothing is folded. "The <label> cannot be
// resolved exactly: <os error>", "The <label> is not a directory". Reads the
// file system only.
Result<std::string, std::string> canonical_workspace_key(std::string_view path, std::string_view label);

}  // namespace qz::git
