#pragma once
// Rebuilding one worker of a run: its stored session reopened in rebuild
// mode on the worker's Team contract, bound to the run again and handed
// back to the coordinator; when it cannot be reopened, the worker is
// recorded crashed. No team lock is held while the session is reopened or
// the supervision step runs.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/json/value.hpp"
#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/state/team_session_tables.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::team {

class TeamRegistry;

// {"worker": {"session": record, "rebuilt": bool}, "snapshot": state}.
boost::asio::awaitable<Result<json::Value, std::string>> rebuild_team_worker(shell::ApplicationHandle app,
                                                                             sessions::SessionCore& core,
                                                                             TeamSessionTables tables,
                                                                             TeamRegistry& registry, std::string run_id,
                                                                             std::string session_id);

}  // namespace qz::team
