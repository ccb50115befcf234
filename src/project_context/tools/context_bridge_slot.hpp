#pragma once
// The slot of the project-context tool bridge in AppState: empty until the
// bridge listens, then the handle through which it is stopped.

#include <boost/asio/awaitable.hpp>

#include <optional>

#include "core/sync/async_mutex.hpp"
#include "core/sync/cancellation_token.hpp"

namespace qz::project_context {

struct ContextBridgeHandle {
  // The listener shuts down gracefully once this is cancelled.
  std::optional<sync::CancellationToken> cancel;
};

struct ContextBridgeSlot {
  sync::AsyncMutex mutex;
  std::optional<ContextBridgeHandle> handle;  // guarded by mutex
};

// Takes the handle out of the slot (leaving it empty), cancels its token and
// drops it, all under the slot's lock. Nothing happens when the slot is empty.
boost::asio::awaitable<void> shutdown_context_bridge(ContextBridgeSlot& slot);

}  // namespace qz::project_context
