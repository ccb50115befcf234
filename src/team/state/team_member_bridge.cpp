/*
 * Stops a member's listeners by dropping both subscriptions, also before another bridge's are
 * moved in.
 */
#include "team/state/team_member_bridge.hpp"

#include <utility>

namespace qz::team {

TeamMemberBridge& TeamMemberBridge::operator=(TeamMemberBridge&& other) noexcept {
  // Without this check a self-move would stop the bridge.
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
    chat_ = std::move(other.chat_);
    activity_ = std::move(other.activity_);
  }
  return *this;
}

void TeamMemberBridge::stop() {
  chat_.reset();
  activity_.reset();
}

}  // namespace qz::team
