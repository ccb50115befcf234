#pragma once
// HandoverService: what the handover record commands call, one service
// registered among the managed state objects and built on the open main
// database.
//
// The handover folder: the handover note commit (`handover_artifact`, its
// file in the checkout `handover_file`) and its read-back from the object
// database (`handover_artifact_reader`); the guarded handover merge, the
// accepted merge's reconciliation and its boundary re-check
// (`handover_merge_reconcile`); the checkout identity read and the merge
// helpers (`handover_helpers`); `store/handover_lineage` the lineage records
// and `store/merge_handover_*` the merge-handover ledger; `store/handover_runs`
// the interactive handover runs, which the session recovery reads too.
//
// What the service keeps between calls: nothing but the database, so it
// needs no lock or strand of its own; each store call takes the database lock
// alone. The completion of an interactive run is not here: it holds the
// live-agent registry lock across its check and its write, so it lives with
// the commands (`commands/handover/handover_run_completion`) and reaches the
// database through `database()`.
//
// Every verb is blocking (file system, main database): the arms run it on the
// blocking pool, and a job that panics answers "task panicked". Failures are
// one message text: the workspace texts as they are, every store failure as
// its display text ("Database error: ...").

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/handover/store/handover_lineage.hpp"
#include "git/handover/store/handover_run_record.hpp"
#include "git/handover/store/merge_handover_run.hpp"

namespace qz::storage {
class Database;
}

namespace qz::git {

class HandoverService {
 public:
  explicit HandoverService(storage::Database& database);
  HandoverService(const HandoverService&) = delete;
  HandoverService& operator=(const HandoverService&) = delete;

  // The main database the service was built on.
  [[nodiscard]] storage::Database& database() const { return database_; }

  // The merge-handover ledger. The reservation's texts are kept as received
  // (nothing trimmed); its two keys are derived here from the two folders,
  // whatever the caller put in them, and a folder that cannot be resolved is
  // reported before any input check ("The base checkout cannot be resolved
  // exactly: ...", "The source worktree is not a directory", ...).
  Result<git::MergeHandoverRun, std::string> reserve_merge_run(git::NewMergeHandoverRun reservation);
  Result<git::MergeHandoverRun, std::string> save_merge_seed_restore(const std::string& run_id,
                                                                         const std::optional<std::string>& snapshot);
  Result<git::MergeHandoverRun, std::string> advance_merge_run(const std::string& run_id,
                                                                   const std::string& expected_stage,
                                                                   const std::string& next_stage,
                                                                   const std::optional<std::string>& merge_sha);
  Result<git::MergeHandoverRun, std::string> fail_merge_run(const std::string& run_id,
                                                                const std::string& expected_stage,
                                                                const std::string& error);
  Result<std::vector<git::MergeHandoverRun>, std::string> list_active_merge_runs();
  // Null when no run has this id.
  Result<std::optional<git::MergeHandoverRun>, std::string> find_merge_run(const std::string& run_id);

  // The interactive handover runs. The reservation derives the workspace key
  // (the resolved path, the same bytes as the start-up re-derivation) before
  // any other check: "The handover workspace cannot be resolved exactly: <os
  // error>".
  Result<git::HandoverRunRecord, std::string> reserve_run(const std::string& run_id,
                                                              const std::string& source_session_id,
                                                              const std::optional<std::string>& target_session_id,
                                                              const std::string& source_workspace_path,
                                                              const std::optional<std::string>& source_branch,
                                                              const std::string& target_provider,
                                                              const std::string& phase);
  Result<git::HandoverRunRecord, std::string> update_run(const std::string& run_id,
                                                             const std::optional<std::string>& target_session_id,
                                                             const std::string& phase, const std::string& status);
  Result<git::HandoverRunRecord, std::string> save_recovery_snapshot(const std::string& run_id,
                                                                         const std::string& snapshot);
  Result<std::vector<git::HandoverRunRecord>, std::string> list_active_runs();

  // The lineage of a target session.
  Result<git::HandoverLineage, std::string> save_lineage(const std::string& target_session_id,
                                                             const std::string& source_session_id,
                                                             const std::string& source_provider,
                                                             const std::optional<std::string>& source_model,
                                                             const std::string& checkpoint_content);
  // Null when the target session has no lineage.
  Result<std::optional<git::HandoverLineage>, std::string> find_lineage(const std::string& target_session_id);

 private:
  storage::Database& database_;
};

}  // namespace qz::git
