#pragma once
// The bridge from a Codex member's events to the run: the listeners on
// "codex-chat-{session}" (text, turn ends, usage, model settings, limits,
// output, exit) and "codex-activity-{session}" (tools and its own
// sub-agents) only decode and queue; one drain task per member at a time
// takes the queue in order, so a turn end never overtakes the text that
// came before it. Each event's work (turn settlement, fences, native child
// attribution, the usage figures) runs to its end before the next is
// taken. The refreshes and the announcement that usage figures call for
// are made once the queue runs dry, and at most every 100 ms while a
// stream of events lasts.
// Batches go to the sink of the events context (applying them is the
// supervision's). Stopping the bridge drops its listeners; a second bridge
// for one session stops the first.

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>

#include "platform/shell/application_handle.hpp"
#include "team/members/team_member_events.hpp"

namespace qz::team {

// Told after each event of the member has been handled, with the number of
// events handled so far (tests wait on it).
using TeamEventHandledHook = std::function<void(std::uint64_t handled)>;

struct TeamMemberBridgeState;

class TeamMemberBridge {
 public:
  TeamMemberBridge() = default;
  TeamMemberBridge(TeamMemberBridge&&) noexcept = default;
  TeamMemberBridge& operator=(TeamMemberBridge&& other) noexcept;
  TeamMemberBridge(const TeamMemberBridge&) = delete;
  TeamMemberBridge& operator=(const TeamMemberBridge&) = delete;
  ~TeamMemberBridge() { stop(); }

  // Events already queued are still taken in; nothing new is heard.
  void stop();
  [[nodiscard]] bool running() const { return chat_.active() || activity_.active(); }

 private:
  friend TeamMemberBridge start_team_member_bridge(TeamMemberEvents, boost::asio::any_io_executor, std::string,
                                                   std::string, TeamEventHandledHook);
  std::shared_ptr<TeamMemberBridgeState> state_;
  shell::EventSubscription chat_;
  shell::EventSubscription activity_;
};

[[nodiscard]] TeamMemberBridge start_team_member_bridge(TeamMemberEvents events,
                                                        boost::asio::any_io_executor executor, std::string run_id,
                                                        std::string session_id, TeamEventHandledHook on_handled = {});

}  // namespace qz::team
