#pragma once
// The user's direct line to one member of a running team, and the
// watchdog's interrupt of a worker stuck in a silent turn. A user message
// is numbered by the run's message counter (which never goes back, even
// when the delivery fails), admitted as a model turn of the member and
// handed to its agent; a failed hand-over gives the turn back.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "platform/shell/application_handle.hpp"
#include "team/state/team_run_state.hpp"
#include "team/state/team_session_tables.hpp"
#include "team/supervision/team_supervision.hpp"

namespace qz::team {

class TeamRegistry;

inline constexpr std::int64_t kTeamWatchdogSilenceMs = 600'000;

// A working worker silent (no item activity) for at least ten minutes.
[[nodiscard]] bool is_worker_watchdog_due(const TeamCoordinator& coordinator, std::string_view session_id,
                                          std::int64_t now_ms);

boost::asio::awaitable<Result<void, std::string>> send_team_member_message(shell::ApplicationHandle app,
                                                                           TeamSessionTables tables,
                                                                           TeamRegistry& registry, std::string run_id,
                                                                           std::string session_id, std::string text,
                                                                           TeamSupervisionLimits limits = {});

boost::asio::awaitable<Result<void, std::string>> interrupt_team_member(
    shell::ApplicationHandle app, TeamSessionTables tables, TeamRegistry& registry, std::string run_id,
    std::string session_id, std::chrono::steady_clock::duration limit = std::chrono::seconds(5));

}  // namespace qz::team
