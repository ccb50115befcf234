#pragma once
// The requests the app-server sends back (approvals, questions, token
// refreshes): one task per request, started by the client's handler, which
// itself only starts the task. Whoever removes a pending entry answers the
// app-server; an approval that cannot be shown is answered -32603 at once so
// the turn never hangs on a prompt nobody sees.
// Log target quillarbor_lib::agents::codex::spawn.

#include <functional>
#include <memory>
#include <string>

#include "agents/codex/codex_thread_state.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "core/sync/guarded.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::codex {

// Filled with the client as soon as it exists (the handler is built before
// the client); a weak reference so that the client's end is not delayed.
using CodexClientSlot = std::shared_ptr<sync::Guarded<std::weak_ptr<rpc::RpcClient>>>;

[[nodiscard]] rpc::RpcClient::ServerRequestHandler make_server_request_handler(
    shell::ApplicationHandle app, std::string session_id, std::shared_ptr<CodexThreadState> thread_state,
    CodexClientSlot client_slot);

}  // namespace qz::agents::codex
