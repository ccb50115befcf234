#pragma once
// Bringing a registered run back to work. After a restart its live entry is
// rebuilt from its rows, its visible Codex lead re-attached, every worker the
// rows keep reopened (one after the other), the turns that survived counted
// as its occupancy, and each worker reconciled with the coordinator: resumed,
// rebuilt, or recorded crashed when it could not be reopened. A run still
// live only re-derives its occupancy and reports the workers it finds; it
// starts no process. The run's lifecycle and admission locks are held while
// the entry is rebuilt and released before the supervision steps the
// reconciliations produce. Log target quillarbor_lib::commands::team.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/state/team_session_tables.hpp"
#include "team/store/team_records.hpp"

namespace qz::sessions {
class SessionCore;
}

namespace qz::team {

class TeamRegistry;

boost::asio::awaitable<Result<TeamResumeResult, std::string>> resume_team_run(shell::ApplicationHandle app,
                                                                              sessions::SessionCore& core,
                                                                              TeamSessionTables tables,
                                                                              TeamRegistry& registry,
                                                                              std::string run_id);

}  // namespace qz::team
