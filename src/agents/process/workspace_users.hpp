#pragma once
// The second half of the proof that a workspace holds nothing of ours any
// more: besides the ownership records, the processes themselves are asked
// where they work (platform/process/directory_users.hpp). A process that
// left its tree and cleared its environment is found here by its working
// directory or an open file under the workspace.
//
// Which users count depends on who asks:
//   - before a workspace is deleted (writers): every process but the
//     instance's own short runs (git and the like, which it waits for) — a
//     user's shell in a checkout keeps it as much as a stray agent child;
//   - when a session is closed: only what may have come from the session —
//     an orphan this instance adopted, or a marked tree that is not another
//     session's (a shared checkout's other agent, the user's own processes
//     are not the close's to judge).
//
// Blocking (reads /proc and the store); callable from any thread.

#include <string_view>

#include "agents/process/ownership_store.hpp"

namespace qz::agents {

// WorkspaceInUse for the first user that counts for a writer check.
OwnershipResult<void> prove_workspace_unused_by_writers(std::string_view workspace);

// WorkspaceInUse for the first user that counts for the close of
// `session_id`, looking the marks up in `store`. Ask it once the session's
// records are proven (ownership_receipt_check.hpp): it then looks only at
// the processes below this instance while it adopts orphans, since nothing
// of an earlier run's trees can be left.
OwnershipResult<void> prove_session_left_workspace(const ProcessOwnershipContext& store, std::string_view session_id,
                                                   std::string_view workspace);

// The same for the session's agent alone: the session's own trees of the
// kinds its close stops after the agent (ownership_receipt_check.hpp) do not
// count either.
OwnershipResult<void> prove_session_agent_left_workspace(const ProcessOwnershipContext& store,
                                                         std::string_view session_id, std::string_view workspace);

}  // namespace qz::agents
