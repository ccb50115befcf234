/*
 * Removes a session's pending control requests in two passes: the first collects the matching ids
 * while erasing them, the second fails the permission-mode waiter of each id, so the two tables
 * are never locked together.
 */
#include "session_flows/close/pending_control_cleanup.hpp"

#include <vector>

#include "agents/app_state.hpp"

namespace qz::session_flows {

void drop_pending_control_requests(agents::AppState& state, const std::string& session_id) {
  constexpr const char* kPermissionAckClosed = "set_permission_mode acknowledgement channel closed";
  std::vector<std::string> request_ids;
  {
    auto pending = state.pending_control_requests.lock();
    for (auto entry = pending->begin(); entry != pending->end();) {
      if (entry->second.session_id == session_id) {
        request_ids.push_back(entry->first);
        entry = pending->erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (const auto& request_id : request_ids) {
    agents::PermissionModeReply reply;
    {
      auto waiters = state.permission_mode_waiters.lock();
      auto found = waiters->find(request_id);
      if (found == waiters->end()) continue;
      reply = std::move(found->second);
      waiters->erase(found);
    }
    // The reply was moved out in the block above, so it runs with the waiters' table unlocked.
    if (reply) reply(fail(std::string(kPermissionAckClosed)));
  }
}

}  // namespace qz::session_flows
