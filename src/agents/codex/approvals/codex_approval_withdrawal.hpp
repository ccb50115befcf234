#pragma once
// The end of a session's open approval questions when its turn is stopped:
// the app-server gets "cancel" for each (the turn runs no more tools), and
// the interface's card is dismissed. The entries leave the pending table, so
// an answer the user gives afterwards finds nothing to deliver.

#include <cstddef>
#include <memory>
#include <string>

#include "agents/codex/codex_thread_state.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::codex {

// Gives how many questions were withdrawn. A reply the connection refuses is
// logged; the card is dismissed all the same.
std::size_t withdraw_pending_codex_approvals(const shell::ApplicationHandle& app, const std::string& session_id,
                                             CodexThreadState& state, rpc::RpcClient& client);

}  // namespace qz::agents::codex
