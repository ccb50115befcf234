#pragma once
// Who a Team member's model turn is booked to in the turn ledger, and the
// model and effort columns of that row, when the member holds no task or its
// registered configuration is incomplete. None of these rules fails.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::team {

// The ledger's `task_id` and `assignment_generation`.
struct TurnAttribution {
  std::string task_id;
  std::uint64_t assignment_generation = 0;
  friend bool operator==(const TurnAttribution&, const TurnAttribution&) = default;
};

// A task of the run with its current assignment generation.
struct TeamTaskAssignment {
  std::string id;
  std::uint64_t assignment_generation = 0;
};

enum class TeamMemberRole : std::uint8_t { kLead, kWorker };

inline constexpr std::string_view kVerificationTurnKind = "verification";
inline constexpr std::string_view kVerificationReaskTurnKind = "verification_reask";

// The first task (in list order) whose id equals `current_task_id` ignoring
// ASCII case; the attribution keeps the id as given, not as the task spells it.
std::optional<TurnAttribution> match_turn_task(const std::optional<std::string>& current_task_id,
                                               const std::vector<TeamTaskAssignment>& tasks);

// A matched attribution stays. Otherwise, with generation 0: a worker books
// to "worker-control"; the lead's verification turns to
// "verification:wave-<counter + 1>" ("unknown" without wave state; the counter
// saturates instead of wrapping); any other lead turn to "coordination".
TurnAttribution default_turn_attribution(std::optional<TurnAttribution> matched, TeamMemberRole role,
                                         std::string_view turn_kind, std::optional<std::uint64_t> wave_counter);

// The model and effort registered for a member's session.
struct RegisteredModelEffort {
  std::optional<std::string> model;
  std::optional<std::string> effort;
};

struct LedgerModelEffort {
  std::string model;
  std::string effort;
  friend bool operator==(const LedgerModelEffort&, const LedgerModelEffort&) = default;
};

// Missing values (or a member without registered configuration) read "unknown".
LedgerModelEffort ledger_model_and_effort(const RegisteredModelEffort* registered);

}  // namespace qz::team
