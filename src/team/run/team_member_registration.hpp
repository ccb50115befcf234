#pragma once
// A worker joining a live run in a slot the run reserved: it must be the
// run's worker durably, share the lead's exact workspace, be idle, and take
// the one Team worker policy before it is added; its events are then
// bridged to the run. A repeat of a registration already made answers the
// run's state and changes nothing.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/admission/team_supervision_locks.hpp"
#include "team/state/team_session_tables.hpp"
#include "team/store/team_records.hpp"

namespace qz::team {

class TeamRegistry;

boost::asio::awaitable<Result<TeamStateSnapshot, std::string>> register_team_member(
    shell::ApplicationHandle app, TeamSessionTables tables, TeamRegistry& registry, std::string run_id,
    std::string session_id, std::uint32_t slot, std::string name, TeamWaveLimits limits = {});

}  // namespace qz::team
