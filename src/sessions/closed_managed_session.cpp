/*
 * Clears a closed session's entries from the shared AppState tables, one lock at a time. Control
 * requests take two passes, because their waiters are keyed by request id and not by session.
 */
#include "sessions/closed_managed_session.hpp"

#include <vector>

#include "agents/approval/approval_broker.hpp"
#include "agents/app_state.hpp"

namespace qz::sessions {

void discard_managed_session_state(agents::AppState& state, const std::string& id) {
  state.session_modes.lock()->erase(id);
  state.cli_session_ids.lock()->erase(id);
  agents::forget_session_message_lock(state.message_locks, id);
  if (state.approval_broker) state.approval_broker->clear_prompted_tools(id);
  std::vector<std::string> request_ids;
  {
    // Ids are collected while the requests are erased: afterwards nothing links them to this
    // session.
    auto pending = state.pending_control_requests.lock();
    for (auto it = pending->begin(); it != pending->end();) {
      if (it->second.session_id == id) {
        request_ids.push_back(it->first);
        it = pending->erase(it);
      } else {
        ++it;
      }
    }
  }
  std::vector<agents::PermissionModeReply> dropped;
  {
    auto waiters = state.permission_mode_waiters.lock();
    for (const auto& request_id : request_ids) {
      auto waiter = waiters->find(request_id);
      // A request may have no waiter; the others are still handled.
      if (waiter == waiters->end()) continue;
      dropped.push_back(std::move(waiter->second));
      waiters->erase(waiter);
    }
  }
  // Dropped outside the lock: a reply's destructor may wake its waiter.
  dropped.clear();
}

void drop_closed_managed_session(agents::AppState& state, const std::string& id) {
  {
    // The record itself stays in the table with its new status. The block releases this lock
    // before the discard takes others, and an unknown id still gets its state discarded.
    auto records = state.live_sessions.lock();
    if (auto found = records->find(id); found != records->end()) found->second.status = agents::LiveSessionStatus::kClosed;
  }
  discard_managed_session_state(state, id);
}

}  // namespace qz::sessions
