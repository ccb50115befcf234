// Sessions: the live and stored session lists, crash recovery, the stored
// chat transcript and the deletion of stored sessions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agents/app_state.hpp"
#include "ipc/command.hpp"
#include "ipc/subsystem.hpp"
#include "session_flows/history/crashed_sessions.hpp"
#include "session_flows/history/live_session_lists.hpp"
#include "session_flows/history/session_deletion.hpp"
#include "session_flows/history/session_transcript.hpp"
#include "session_flows/history/stored_session_lists.hpp"
#include "storage/records/session_rows_json.hpp"

namespace qz::subsystems {
namespace session_history_subsystem_detail {

using agents::AppState;

// The commands run on the wall clock.
boost::asio::awaitable<Result<std::vector<session_flows::ResumableSessionEntry>, std::string>> list_crashed_command(
    AppState& state) {
  co_return co_await session_flows::list_crashed_sessions(state);
}

boost::asio::awaitable<Result<void, std::string>> acknowledge_crashed_command(AppState& state,
                                                                              std::vector<std::string> session_ids) {
  co_return co_await session_flows::acknowledge_crashed_sessions(state, std::move(session_ids));
}

boost::asio::awaitable<Result<std::uint32_t, std::string>> cleanup_expired_logs_command(AppState& state,
                                                                                        std::uint32_t retention_days) {
  co_return co_await session_flows::cleanup_expired_session_logs(state, retention_days);
}

}  // namespace session_history_subsystem_detail

ipc::Subsystem session_history_subsystem() {
  using namespace session_history_subsystem_detail;
  const auto state = ipc::state<AppState>("state");
  const auto session_id = ipc::arg<std::string>("sessionId");
  ipc::Subsystem subsystem{.name = "session_history"};
  subsystem.commands = {
      ipc::command("list_sessions", &session_flows::list_sessions, state),
      ipc::command("list_live_sessions", &session_flows::list_live_sessions, state),
      ipc::command("get_session", &session_flows::get_session, state, session_id),
      ipc::command("list_persisted_sessions", &session_flows::list_persisted_sessions, state),
      ipc::command("list_recent_sessions", &session_flows::list_recent_sessions, state,
                   ipc::arg<std::int32_t>("limit")),
      ipc::command("list_session_history", &session_flows::list_session_history, state,
                   ipc::arg<std::string>("projectPath"), ipc::optional_arg<std::int32_t>("limit")),
      ipc::command("list_crashed_sessions", &list_crashed_command, state),
      ipc::command("acknowledge_crashed_sessions", &acknowledge_crashed_command, state,
                   ipc::arg<std::vector<std::string>>("sessionIds")),
      ipc::command("save_session_messages", &session_flows::save_session_messages, state, session_id,
                   ipc::arg<std::vector<sessions::SessionMessagePayload>>("messages")),
      ipc::command("load_session_messages", &session_flows::load_session_messages, state, session_id),
      ipc::command("search_session_messages", &session_flows::search_session_messages, state,
                   ipc::arg<std::string>("projectPath"), ipc::arg<std::string>("query")),
      ipc::command("cleanup_expired_session_logs", &cleanup_expired_logs_command, state,
                   ipc::arg<std::uint32_t>("retentionDays")),
      ipc::command("delete_persisted_sessions", &session_flows::delete_persisted_sessions, state,
                   ipc::arg<std::vector<std::string>>("sessionIds")),
      ipc::command("delete_persisted_session", &session_flows::delete_persisted_session, state, session_id),
  };
  return subsystem;
}

}  // namespace qz::subsystems
