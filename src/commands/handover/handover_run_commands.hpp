#pragma once
// The interactive handover run commands and the handover lineage commands.
// Blocking (file system, main database) except the completion, which waits
// for the live-session registry on the runtime.
//
// Failures are one message text: "The handover workspace cannot be resolved
// exactly: <os error>", "Handover run not found: <id>", "Interactive handover
// target session is missing" and "Interactive handover ownership cannot be
// released while the target process is running" as they are; every store
// failure as its display text ("Database error: ...").

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "git/handover/store/handover_lineage.hpp"
#include "storage/handover_run_record.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::commands {

// The workspace key is derived (the resolved path, the same bytes as the
// start-up re-derivation) before any other check.
Result<storage::HandoverRunRecord, std::string> reserve_handover_run(
    agents::AppState& state, const std::string& run_id, const std::string& source_session_id,
    const std::optional<std::string>& target_session_id, const std::string& source_workspace_path,
    const std::optional<std::string>& source_branch, const std::string& target_provider, const std::string& phase);
Result<storage::HandoverRunRecord, std::string> update_handover_run(agents::AppState& state, const std::string& run_id,
                                                                   const std::optional<std::string>& target_session_id,
                                                                   const std::string& phase,
                                                                   const std::string& status);
Result<storage::HandoverRunRecord, std::string> save_handover_recovery_snapshot(agents::AppState& state,
                                                                               const std::string& run_id,
                                                                               const std::string& snapshot);
Result<std::vector<storage::HandoverRunRecord>, std::string> load_active_handover_runs(agents::AppState& state);

// Ends a target-owned run once its target session has no live agent. Holds
// the live-session registry lock across the check and the write (the write
// runs on the blocking pool; the database lock is taken inside), so no
// session can register for the target in between.
boost::asio::awaitable<Result<storage::HandoverRunRecord, std::string>> complete_interactive_handover_run(
    agents::AppState& state, std::string run_id);

Result<storage::HandoverLineage, std::string> save_handover_lineage(agents::AppState& state,
                                                                    const std::string& target_session_id,
                                                                    const std::string& source_session_id,
                                                                    const std::string& source_provider,
                                                                    const std::optional<std::string>& source_model,
                                                                    const std::string& checkpoint_content);
// Null when the target session has no lineage.
Result<std::optional<storage::HandoverLineage>, std::string> load_handover_lineage(
    agents::AppState& state, const std::string& target_session_id);

}  // namespace qz::commands
