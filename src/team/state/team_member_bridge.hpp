#pragma once
// TeamMemberBridge: the listeners a member's session keeps open for its
// run, held in the registry's bridge table. Starting one and what its events
// do are `supervision/team_member_bridge_start.hpp`'s; here it is only
// stopped, replaced or asked whether it still hears anything.

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <string>

#include "platform/shell/application_handle.hpp"
#include "team/state/team_member_events.hpp"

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

}  // namespace qz::team
