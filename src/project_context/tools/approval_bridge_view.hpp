#pragma once
// The running tool bridge as the tool-approval decision reads it, to tell a
// call of the application's own project-context tools from a foreign one:
// the entry the bridge gave a session and the grant behind a capability.

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "agents/claude_code/approval_server/tool_decision.hpp"
#include "project_context/tools/context_bridge_slot.hpp"

namespace qz::project_context {

// The slot held until the view is dropped, so that what one check reads
// cannot change under it; none when the bridge does not run. The holder of
// the view must await nothing else (the slot is a leaf).
boost::asio::awaitable<std::shared_ptr<approval_server::ProjectContextBridgeView>> open_approval_bridge_view(
    std::shared_ptr<ContextBridgeSlot> slot);

}  // namespace qz::project_context
