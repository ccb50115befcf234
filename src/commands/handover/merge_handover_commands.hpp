#pragma once
// The merge-handover ledger commands: reserve a run (deriving the canonical
// keys of the base checkout and the source worktree), save its seed-restore
// snapshot, advance or fail it, and load it. Blocking (file system, main
// database): the subsystem runs them on the blocking pool.
//
// Failures are one message text: the two workspace-key texts as they are
// ("The base checkout cannot be resolved exactly: ...", "The source worktree
// is not a directory", ...), every store failure as its display text
// ("Database error: ...").

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "storage/merge_handover/merge_handover_run.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::commands {

// The reservation's texts as received (nothing trimmed); its two keys are
// derived here from the two folders, whatever the caller put in them.
Result<storage::MergeHandoverRun, std::string> reserve_merge_handover_run(agents::AppState& state,
                                                                          storage::NewMergeHandoverRun reservation);
Result<storage::MergeHandoverRun, std::string> save_merge_handover_seed_restore(
    agents::AppState& state, const std::string& run_id, const std::optional<std::string>& snapshot);
Result<storage::MergeHandoverRun, std::string> advance_merge_handover_run(agents::AppState& state,
                                                                          const std::string& run_id,
                                                                          const std::string& expected_stage,
                                                                          const std::string& next_stage,
                                                                          const std::optional<std::string>& merge_sha);
Result<storage::MergeHandoverRun, std::string> fail_merge_handover_run(agents::AppState& state,
                                                                       const std::string& run_id,
                                                                       const std::string& expected_stage,
                                                                       const std::string& error);
Result<std::vector<storage::MergeHandoverRun>, std::string> load_active_merge_handover_runs(agents::AppState& state);
// Null when no run has this id.
Result<std::optional<storage::MergeHandoverRun>, std::string> load_merge_handover_run(agents::AppState& state,
                                                                                      const std::string& run_id);

}  // namespace qz::commands
