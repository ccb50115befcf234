#include "project_context/tools/context_bridge_slot.hpp"

namespace qz::project_context {

boost::asio::awaitable<void> shutdown_context_bridge(ContextBridgeSlot& slot) {
  auto guard = co_await slot.mutex.lock();
  std::optional<ContextBridgeHandle> handle = std::move(slot.handle);
  slot.handle.reset();
  if (handle && handle->cancel) handle->cancel->cancel();
}

}  // namespace qz::project_context
