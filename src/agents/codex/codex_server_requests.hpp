#pragma once
// The requests the app-server sends back (approvals, questions, client-side
// tool calls, token refreshes): one task per request, started by the
// client's handler, which itself only starts the task.
//
// Client-side tool calls and token refreshes are refused at once. The rest go
// through the approval broker, then: the session's own project-context tools
// are allowed without a prompt, a Team worker's requests get the Team rules'
// verdict, a managed session's prompts are declined (its owner takes them),
// everything else is put to the user. Whoever removes a pending entry
// answers the app-server; an approval that cannot be shown is answered
// -32603 at once so the turn never hangs on a prompt nobody sees.
// Log target quillarbor_lib::agents::codex::spawn.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agents/codex/codex_overrides.hpp"
#include "agents/codex/codex_thread_state.hpp"
#include "agents/rpc/rpc_client.hpp"
#include "core/json/value.hpp"
#include "core/sync/guarded.hpp"
#include "platform/shell/application_handle.hpp"

namespace qz::agents::codex {

// Filled with the client as soon as it exists (the handler is built before
// the client); a weak reference so that the client's end is not delayed.
using CodexClientSlot = std::shared_ptr<sync::Guarded<std::weak_ptr<rpc::RpcClient>>>;

// The tool a request is about: "toolName" (with "server"), else "tool"
// (with "namespace"); each trimmed, blank ones ignored.
struct CodexToolIdentity {
  std::string tool;
  std::optional<std::string> server;
  friend bool operator==(const CodexToolIdentity&, const CodexToolIdentity&) = default;
};
[[nodiscard]] std::optional<CodexToolIdentity> read_codex_tool_identity(const json::Value& params);

[[nodiscard]] rpc::RpcClient::ServerRequestHandler make_server_request_handler(
    shell::ApplicationHandle app, std::string session_id, std::shared_ptr<CodexThreadState> thread_state,
    CodexClientSlot client_slot, std::optional<ProjectContextBinding> project_context);

}  // namespace qz::agents::codex
