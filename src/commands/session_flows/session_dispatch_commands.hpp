#pragma once
// The IPC arms of prompt dispatch and of the live-session commands:
// send_message, interrupt_session, initialize_session, check_process_alive,
// get_durable_cli_session_id, pause_session_process,
// pause_session_for_handover and resolve_tool_approval. The sessions
// subsystem binds them together with the ledger of delivered approval
// decisions they keep as managed state.

#include <vector>

#include "ipc/command_binding.hpp"
#include "ipc/subsystem.hpp"

namespace qz::commands {

[[nodiscard]] std::vector<ipc::CommandBinding> session_dispatch_commands();
[[nodiscard]] ipc::StateEntry approval_decision_ledger_state();

}  // namespace qz::commands
