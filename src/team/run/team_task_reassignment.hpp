#pragma once
// The user moving one assigned task to another, idle worker: done at once
// in the run (task, both members, claims, a note, the message counter) when
// the injection budget allows one more message; the new holder is then sent
// the assignment and the move recorded as "task_reassigned".

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"
#include "team/state/team_session_tables.hpp"

namespace qz::team {

class TeamRegistry;

[[nodiscard]] Result<TeamChangeBatch, std::string> reassign_team_task_entry(TeamRunState& run,
                                                                            std::string_view task_label,
                                                                            std::string_view target_session_id,
                                                                            std::int64_t now_ms);

boost::asio::awaitable<Result<void, std::string>> reassign_team_task(shell::ApplicationHandle app,
                                                                     TeamSessionTables tables, TeamRegistry& registry,
                                                                     std::string run_id, std::string task_label,
                                                                     std::string target_session_id);

}  // namespace qz::team
