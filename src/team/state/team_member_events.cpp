/*
 * Passes a batch to the sink, dropping it when it is empty or no sink is set.
 */
#include "team/state/team_member_events.hpp"

namespace qz::team {

void TeamMemberEvents::hand_on(const std::string& run_id, TeamChangeBatch batch) const {
  if (!batch.empty() && dispatch) dispatch(run_id, std::move(batch));
}

}  // namespace qz::team
