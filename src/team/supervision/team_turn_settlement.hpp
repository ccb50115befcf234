#pragma once
// Keeping a run's admitted turns in step with what its members' agents
// report. A turn end finishes the member's root row, and once the member
// proves idle its leftover sub-agent rows and its slots; a turn end nobody
// admitted, output streamed outside an admitted turn by a member that
// cannot prove idle, and a spent provider quota each fence the run's
// admission. A crashed member's turns are interrupted.
//
// Lock order: the run's admission lock (attribution and admission of one
// run never interleave), then the run table, then the database. The run
// table is never held across an idle proof, an interrupt or the hand-over
// of the batch. Every failure is logged and swallowed; a run no longer
// live makes every registry step do nothing.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>

#include "team/economics/team_usage.hpp"
#include "team/state/team_member_events.hpp"

namespace qz::team {

// `status` is "completed", "failed" or "interrupted".
boost::asio::awaitable<void> settle_member_turn(const TeamMemberEvents& events, std::string run_id,
                                                std::string session_id, std::optional<TeamUsageObservation> usage,
                                                std::string status);
boost::asio::awaitable<void> fence_unadmitted_output(const TeamMemberEvents& events, std::string run_id,
                                                     std::string session_id);
boost::asio::awaitable<void> terminalize_crashed_member(const TeamMemberEvents& events, std::string run_id,
                                                        std::string session_id);
boost::asio::awaitable<void> fence_quota_exhausted(const TeamMemberEvents& events, std::string run_id,
                                                   std::string session_id);

}  // namespace qz::team
