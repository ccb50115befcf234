/*
 * Reaches the database through the application state, giving null when no state is set.
 */
#include "team/team_member_events.hpp"

#include "agents/claude_code/session/app_state.hpp"

namespace qz::team {

std::shared_ptr<storage::Database> TeamMemberEvents::database() const {
  return state == nullptr ? nullptr : state->database;
}

}  // namespace qz::team
