#include "project_context/tools/context_bridge_slot.hpp"

#include <utility>

namespace qz::project_context {

boost::asio::awaitable<void> shutdown_context_bridge(ContextBridgeSlot& slot) {
  auto held = co_await slot.lock();
  std::optional<ContextBridgeHandle> handle = std::exchange(*held, std::nullopt);
  if (handle && handle->cancel) handle->cancel->cancel();
}

boost::asio::awaitable<void> revoke_session_tool_capabilities(ContextBridgeSlot& slot, std::string_view session_id) {
  auto held = co_await slot.lock();
  if (*held && (*held)->capabilities) (*held)->capabilities->revoke_session(session_id);
}

}  // namespace qz::project_context
