/*
 * Writes the pending record before the send and corrects the table afterwards, either removing the
 * record on failure or moving it to the id the agent really used.
 */
#include "session_flows/control/control_request_recording.hpp"

#include "agents/app_state.hpp"

namespace qz::session_flows {

boost::asio::awaitable<Result<std::string, std::string>> send_recorded_control_request(agents::AppState& state,
                                                                               agents::AgentSession& agent,
                                                                               std::string request_id,
                                                                               agents::ControlRequest request,
                                                                               agents::PendingControlRequest pending) {
  // Stored as a copy, because the record may be needed again under another id below.
  state.pending_control_requests.lock()->insert_or_assign(request_id, pending);
  auto sent = co_await agent.send_control_request_with_id(std::move(request), request_id);
  if (!sent.has_value()) {
    state.pending_control_requests.lock()->erase(request_id);
    co_return fail(sent.error().display());
  }
  if (*sent != request_id) {
    // Both changes happen under one lock, so no other user of the table sees the record missing
    // between them.
    auto table = state.pending_control_requests.lock();
    table->erase(request_id);
    table->insert_or_assign(*sent, std::move(pending));
  }
  co_return std::move(*sent);
}

}  // namespace qz::session_flows
