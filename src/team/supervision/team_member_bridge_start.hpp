#pragma once
// The bridge from a Codex member's events to the run: the listeners on
// "codex-chat-{session}" (text, turn ends, usage, model settings, limits,
// output, exit) and "codex-activity-{session}" (tools and its own
// sub-agents) only decode and queue; one drain task per member at a time
// takes the queue in order, so a turn end never overtakes the text that
// came before it. Each event's work (turn settlement, fences, native child
// attribution, the usage figures) runs to its end before the next is
// taken; each usage figure makes its own refreshes and announcement.
// Batches go to the sink of the events context (applying them is the
// supervision's). Stopping the bridge drops its listeners; a second bridge
// for one session stops the first.

#include <boost/asio/any_io_executor.hpp>

#include <string>

#include "team/state/team_member_bridge.hpp"
#include "team/state/team_member_events.hpp"

namespace qz::team {

[[nodiscard]] TeamMemberBridge start_team_member_bridge(TeamMemberEvents events,
                                                        boost::asio::any_io_executor executor, std::string run_id,
                                                        std::string session_id, TeamEventHandledHook on_handled = {});

}  // namespace qz::team
