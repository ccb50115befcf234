#include "project_context/tools/context_bridge_slot.hpp"

#include <utility>

namespace qz::project_context {

boost::asio::awaitable<void> shutdown_context_bridge(ContextBridgeSlot& slot) {
  auto held = co_await slot.lock();
  std::optional<ContextBridgeHandle> handle = std::exchange(*held, std::nullopt);
  if (handle && handle->cancel) handle->cancel->cancel();
}

}  // namespace qz::project_context
