/*
 * Reaches the database through optional application state, and passes change batches on only when
 * non-empty and a receiver is set.
 */
#include "team/members/team_member_events.hpp"

#include "agents/app_state.hpp"

namespace qz::team {

std::shared_ptr<storage::Database> TeamMemberEvents::database() const {
  return state == nullptr ? nullptr : state->database;
}

void TeamMemberEvents::hand_on(const std::string& run_id, TeamChangeBatch batch) const {
  if (!batch.empty() && dispatch) dispatch(run_id, std::move(batch));
}

}  // namespace qz::team
