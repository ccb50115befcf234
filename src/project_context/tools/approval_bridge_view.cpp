/*
 * Gives the approval server a view of the context bridge that keeps the slot locked for as long as
 * the view lives. The opening coroutine waits for the lock, checks that the bridge is usable, and
 * moves both slot and guard into the view, whose lookups then rely on those checks. Holders should
 * drop the view soon, since others waiting for the slot's lock wait on it.
 */
#include "project_context/tools/approval_bridge_view.hpp"

#include <utility>

#include "project_context/tools/tool_catalogue.hpp"

namespace qz::project_context {
namespace {

class HeldBridgeView final : public approval_server::ProjectContextBridgeView {
 public:
  HeldBridgeView(std::shared_ptr<ContextBridgeSlot> slot, ContextBridgeSlot::Guard held)
      : slot_(std::move(slot)), held_(std::move(held)) {}

  std::optional<approval_server::ProjectContextServerEntry> server_entry(const std::string& session_id) override {
    auto capability = handle().capabilities->find_session_capability(session_id);
    if (!capability) return std::nullopt;
    return approval_server::ProjectContextServerEntry{.name = std::string(kContextServerName),
                                                      .url = handle().server->capability_url(*capability)};
  }

  std::optional<approval_server::BridgeCapability> capability(const std::string& token) override {
    auto found = handle().capabilities->lookup(token);
    if (!found) return std::nullopt;
    return approval_server::BridgeCapability{.session_id = found->grant.session_id,
                                             .project_key = found->grant.project_key,
                                             .workspace_key = found->grant.workspace_key,
                                             .project_root = found->grant.project_path,
                                             .workspace_root = found->grant.workspace_path};
  }

 private:
  ContextBridgeHandle& handle() const { return **held_; }

  // Members are destroyed in reverse order of declaration, so the guard below goes first, while
  // the slot it locks still exists; keep this order.
  std::shared_ptr<ContextBridgeSlot> slot_;  // outlives the guard
  ContextBridgeSlot::Guard held_;
};

}  // namespace

boost::asio::awaitable<std::shared_ptr<approval_server::ProjectContextBridgeView>> open_approval_bridge_view(
    std::shared_ptr<ContextBridgeSlot> slot) {
  if (!slot) co_return nullptr;
  auto held = co_await slot->lock();
  // Tests run left to right, so the server is not asked before it is known to exist. On failure
  // the guard is released as the coroutine ends.
  if (!*held || !(*held)->server || !(*held)->capabilities || !(*held)->server->is_listening()) co_return nullptr;
  co_return std::make_shared<HeldBridgeView>(std::move(slot), std::move(held));
}

}  // namespace qz::project_context
