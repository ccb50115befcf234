#include "project_context/tools/context_bridge_slot.hpp"

#include <utility>

#include "project_context/tools/tool_catalogue.hpp"

namespace qz::project_context {

boost::asio::awaitable<Result<std::uint16_t, IoError>> start_context_bridge_listener(ContextBridgeSlot& slot,
                                                                                     std::uint16_t port,
                                                                                     ToolCallHandler call_tool) {
  auto capabilities = std::make_shared<ToolCapabilities>();
  auto started =
      ContextBridgeServer::start({.port = port, .capabilities = capabilities, .call_tool = std::move(call_tool)});
  if (!started) co_return fail(std::move(started).error());
  std::shared_ptr<ContextBridgeServer> server = std::move(*started);
  const std::uint16_t bound = server->port();
  std::optional<ContextBridgeHandle> previous;
  {
    auto held = co_await slot.lock();
    previous = std::exchange(*held, ContextBridgeHandle{.server = std::move(server), .capabilities = capabilities});
  }
  co_return bound;
}

boost::asio::awaitable<void> shutdown_context_bridge(ContextBridgeSlot& slot) {
  std::optional<ContextBridgeHandle> handle;
  {
    auto held = co_await slot.lock();
    handle = std::exchange(*held, std::nullopt);
    if (handle && handle->capabilities) handle->capabilities->clear();
  }
  // The listener's thread is joined here, outside the slot's lock.
  handle.reset();
}

boost::asio::awaitable<void> revoke_session_tool_capabilities(ContextBridgeSlot& slot, std::string_view session_id) {
  auto held = co_await slot.lock();
  if (*held && (*held)->capabilities) (void)(*held)->capabilities->revoke_session(session_id);
}

boost::asio::awaitable<std::optional<ContextServerEntry>> issue_session_tool_server(ContextBridgeSlot& slot,
                                                                                    BridgeGrant grant) {
  std::optional<ContextBridgeHandle> dead;
  auto held = co_await slot.lock();
  if (!*held || !(*held)->server || !(*held)->capabilities) co_return std::nullopt;
  if (!(*held)->server->is_listening()) {
    (*held)->capabilities->clear();
    // Joined after the lock is given back (declared before it).
    dead = std::exchange(*held, std::nullopt);
    co_return std::nullopt;
  }
  ToolCapabilities& capabilities = *(*held)->capabilities;
  (void)capabilities.revoke_session(grant.session_id);
  const std::string capability = capabilities.issue(std::move(grant));
  co_return ContextServerEntry{.name = std::string(kContextServerName),
                               .url = (*held)->server->capability_url(capability)};
}

}  // namespace qz::project_context
