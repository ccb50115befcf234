/*
 * Forwards the session steps to the free functions of the same names in session_flows, supplying
 * the application state that the SessionCore base holds. The methods are plain functions, not
 * coroutines: they move their by-value arguments into the call and return its awaitable, so errors
 * and results reach the caller untouched.
 */
#include "session_flows/session_road.hpp"

#include <utility>

#include "session_flows/control/session_mode_commands.hpp"
#include "session_flows/create/session_creation.hpp"
#include "session_flows/create/start_rollback.hpp"

namespace qz::session_flows {

SessionRoad::SessionRoad(std::shared_ptr<agents::AppState> state) : SessionCore(std::move(state)) {}

// As the door's operations, each hands back the road function's own
// awaitable: nothing of this object is held across its suspension points.
boost::asio::awaitable<Result<agents::SessionRecord, std::string>> SessionRoad::start_new_session(
    shell::ApplicationHandle app, CreateSessionRequest request) const {
  // The namespace qualifier is needed: inside the class the bare name would find this member and
  // hide the free function.
  return session_flows::start_new_session(std::move(app), app_state(), std::move(request));
}

boost::asio::awaitable<Result<void, std::string>> SessionRoad::set_session_mode(
    std::string session_id, agents::PermissionMode mode, std::optional<bool> require_control_ack) const {
  return session_flows::set_session_mode(app_state(), std::move(session_id), mode, require_control_ack);
}

boost::asio::awaitable<Result<void, std::string>> SessionRoad::send_session_prompt(
    team::TeamRegistry& teams, SessionPromptRequest request) const {
  // `teams` is passed on by reference, so the caller keeps the registry alive until the awaitable
  // has finished.
  return session_flows::send_session_prompt(app_state(), teams, std::move(request));
}

boost::asio::awaitable<Result<void, std::string>> SessionRoad::remove_provisional_session(
    std::string session_id, std::optional<std::string> superseded_id,
    std::optional<sessions::RecoverySourceSnapshot> receipt, bool recovery_in_place) const {
  return session_flows::remove_provisional_session(app_state(), std::move(session_id), std::move(superseded_id),
                                                   std::move(receipt), recovery_in_place);
}

}  // namespace qz::session_flows
