#pragma once
// The slot of the project-context tool bridge in AppState: empty until the
// bridge listens, then the handle through which it is stopped.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "core/sync/async_guarded.hpp"
#include "core/sync/cancellation_token.hpp"
#include "project_context/tools/tool_capabilities.hpp"

namespace qz::project_context {

struct ContextBridgeHandle {
  // The listener shuts down gracefully once this is cancelled.
  std::optional<sync::CancellationToken> cancel;
  // What the running bridge has issued, shared with its request handlers.
  std::shared_ptr<ToolCapabilities> capabilities = std::make_shared<ToolCapabilities>();
};

// The running bridge's handle, when it listens. Lock order: a leaf, taken
// after every lock of AppState; its holder emits nothing and waits for no
// task.
// A type of its own (not an alias) so that AppState can forward-declare it.
struct ContextBridgeSlot : sync::AsyncGuarded<std::optional<ContextBridgeHandle>> {};

// Takes the handle out of the slot (leaving it empty), cancels its token and
// drops it, all under the slot's lock. Nothing happens when the slot is empty.
boost::asio::awaitable<void> shutdown_context_bridge(ContextBridgeSlot& slot);

// Under the slot's lock: when the bridge runs, every tool capability issued
// to the session is revoked. Nothing happens when the slot is empty.
boost::asio::awaitable<void> revoke_session_tool_capabilities(ContextBridgeSlot& slot, std::string_view session_id);

}  // namespace qz::project_context
