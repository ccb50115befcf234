#pragma once
// The slot of the project-context tool bridge in AppState, also handed out by
// its type among the managed state: empty until the bridge listens (and again
// once it is shut down), then the running listener and the capabilities it
// serves.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "core/sync/async_guarded.hpp"
#include "project_context/tools/context_bridge_server.hpp"
#include "project_context/tools/session_tool_server.hpp"
#include "project_context/tools/tool_capabilities.hpp"

namespace qz::project_context {

struct ContextBridgeHandle {
  // Stops listening when the last reference goes.
  std::shared_ptr<ContextBridgeServer> server = nullptr;
  // What the running bridge has issued, shared with its request handlers.
  std::shared_ptr<ToolCapabilities> capabilities = std::make_shared<ToolCapabilities>();
};

// The running bridge's handle, when it listens. Lock order: a leaf, taken
// after every lock of AppState and before the capability table's; its holder
// emits nothing and waits for no task.
// A type of its own (not an alias) so that AppState can forward-declare it.
struct ContextBridgeSlot : sync::AsyncGuarded<std::optional<ContextBridgeHandle>> {};

// Binds the listener on 127.0.0.1 (port 0: the system chooses) and fills the
// slot; when binding fails the slot stays empty and the error comes back.
// `call_tool` runs the tools (none: every tool call is refused).
boost::asio::awaitable<Result<std::uint16_t, IoError>> start_context_bridge_listener(ContextBridgeSlot& slot,
                                                                                     std::uint16_t port = 0,
                                                                                     ToolCallHandler call_tool = {});

// Takes the handle out of the slot (leaving it empty) and empties its
// capability table under the slot's lock; the listener stops once the lock
// is given back. Nothing happens when the slot is empty.
boost::asio::awaitable<void> shutdown_context_bridge(ContextBridgeSlot& slot);

// Under the slot's lock: when the bridge runs, every tool capability issued
// to the session is revoked. Nothing happens when the slot is empty.
boost::asio::awaitable<void> revoke_session_tool_capabilities(ContextBridgeSlot& slot, std::string_view session_id);

// Under the slot's lock: revokes the session's earlier capabilities, issues a
// fresh one for the grant and gives the server entry that reaches it; none
// when the bridge does not run. A bridge whose listener has died is taken
// out of the slot here, so that no URL of its dead port goes out again.
boost::asio::awaitable<std::optional<ContextServerEntry>> issue_session_tool_server(ContextBridgeSlot& slot,
                                                                                    BridgeGrant grant);

}  // namespace qz::project_context
