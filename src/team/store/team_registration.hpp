#pragma once
// Recording a fully described Team run: the member list is judged as a
// whole, then the run and control rows, one member row per member, the team
// fields of each member's session and the "run_started" event are written in
// one immediate transaction, so a failure part-way leaves no row behind that
// could pass for a reservation. The run is read back inside it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "storage/records/team_runs.hpp"

namespace qz::storage {
class Database;
}

namespace qz::team {

struct TeamRegistrationMember {
  std::string_view session_id{};
  std::uint32_t slot = 0;
  std::string_view role{};  // "lead" or "worker"
};

struct TeamRunRegistration {
  std::string_view run_id{};
  std::string_view lead_session_id{};
  std::string_view project_path{};
  std::string_view workspace_path{};
  std::uint32_t multiplier = 0;
  std::string_view mode{};
  std::vector<TeamRegistrationMember> members;
  std::int64_t created_at_ms = 0;
};

// The member list's first broken rule, if any.
[[nodiscard]] Result<void, std::string> check_team_run_registration(const TeamRunRegistration& registration);

// The stored run, or the text of the first refusal or failure.
Result<storage::TeamRunRow, std::string> record_team_run_registration(storage::Database& database,
                                                             const TeamRunRegistration& registration);

}  // namespace qz::team
