#pragma once
// SessionRoad: the session core's door (sessions/session_core.hpp) as a flow
// above the road sees it, for the OpenCode handover turn: everything the door
// gives, and the road's own steps such a flow drives a session through: the
// start of a new session, its permission mode, a prompt, and the removal of
// a fresh session whose turn did not succeed. Each is the road's function of
// the same name on the application's AppState, with that function's texts,
// locks and executor.
//
// Built once at start-up beside the door it extends, registered by both
// types (one object), alive until the process ends.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "agents/permission_mode.hpp"
#include "agents/session_record.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "session_flows/create/create_session_request.hpp"
#include "session_flows/prompt/prompt_dispatch.hpp"
#include "sessions/session_core.hpp"
#include "sessions/store/recovery_transfer.hpp"

namespace qz::team {
class TeamRegistry;
}

namespace qz::session_flows {

class SessionRoad final : public sessions::SessionCore {
 public:
  explicit SessionRoad(std::shared_ptr<agents::AppState> state);

  // create/session_creation.hpp
  boost::asio::awaitable<Result<agents::SessionRecord, std::string>> start_new_session(
      shell::ApplicationHandle app, CreateSessionRequest request) const;
  // control/session_mode_commands.hpp
  boost::asio::awaitable<Result<void, std::string>> set_session_mode(std::string session_id,
                                                                    agents::PermissionMode mode,
                                                                    std::optional<bool> require_control_ack) const;
  // prompt/prompt_dispatch.hpp
  boost::asio::awaitable<Result<void, std::string>> send_session_prompt(team::TeamRegistry& teams,
                                                                       SessionPromptRequest request) const;
  // create/start_rollback.hpp
  boost::asio::awaitable<Result<void, std::string>> remove_provisional_session(
      std::string session_id, std::optional<std::string> superseded_id,
      std::optional<sessions::RecoverySourceSnapshot> receipt, bool recovery_in_place) const;
};

}  // namespace qz::session_flows
