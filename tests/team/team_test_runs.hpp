#pragma once
// Builders the Team unit tests share: a run whose lead sits idle in its
// seat, and the kinds of the team events a change batch records.

#include <string>
#include <variant>
#include <vector>

#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team::testing {

inline TeamRunState run_with_idle_lead() {
  TeamRunState run;
  run.runtime.lead_session_id = "lead";
  run.coordinator.lead_session_id = "lead";
  TeamMember lead;
  lead.session_id = "lead";
  lead.role = TeamRole::kLead;
  lead.status = TeamMemberStatus::kIdle;
  run.coordinator.members = {lead};
  return run;
}

inline std::vector<std::string> event_kinds(const TeamChangeBatch& batch) {
  std::vector<std::string> kinds;
  for (const TeamStoreChange& change : batch.changes) {
    if (const auto* event = std::get_if<TeamEventChange>(&change)) kinds.emplace_back(event->kind);
  }
  return kinds;
}

}  // namespace qz::team::testing
