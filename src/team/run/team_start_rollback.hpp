#pragma once
// Cancelling a Team start that was reserved but never registered: the abort
// is claimed durably (so registration can no longer win), every provisional
// worker is proven to have no live process and deleted, the lead gets its
// pre-Team workspace back, and the run ends as "completed" with
// "run_start_aborted". Taken under the lead's start lock; the run's own
// lifecycle lock is taken inside it.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "agents/session_record.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/members/team_session_core.hpp"

namespace qz::team {

class TeamRegistry;

boost::asio::awaitable<Result<agents::SessionRecord, std::string>> roll_back_team_start(shell::ApplicationHandle app,
                                                                                        TeamSessionCore core,
                                                                                        TeamRegistry& registry,
                                                                                        std::string run_id);

// The command: the reservation looked up, then the rollback under the lead's
// start lock. "Team reservation {runId} was not found."
boost::asio::awaitable<Result<agents::SessionRecord, std::string>> abort_team_start(shell::ApplicationHandle app,
                                                                                    TeamSessionCore core,
                                                                                    TeamRegistry& registry,
                                                                                    std::string run_id);

}  // namespace qz::team
