/*
 * Works out which task, generation, model and effort a turn is booked under in the ledger. A
 * matched task comes first; without one, the member's role and the turn kind select a fixed label
 * with generation 0.
 */
#include "team/admission/turn_attribution.hpp"

#include <limits>

namespace qz::team {
namespace {

constexpr std::string_view kUnknownLedgerValue = "unknown";

// Folds only A to Z; all other bytes must be identical.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<TurnAttribution> match_turn_task(const std::optional<std::string>& current_task_id,
                                               const std::vector<TeamTaskAssignment>& tasks) {
  if (!current_task_id) return std::nullopt;
  for (const auto& task : tasks) {
    if (equals_ignoring_ascii_case(task.id, *current_task_id)) {
      // Keeps the spelling of the member's current task id, not that of the task list.
      return TurnAttribution{*current_task_id, task.assignment_generation};
    }
  }
  return std::nullopt;
}

TurnAttribution default_turn_attribution(std::optional<TurnAttribution> matched, TeamMemberRole role,
                                         std::string_view turn_kind, std::optional<std::uint64_t> wave_counter) {
  if (matched) return std::move(*matched);
  if (role == TeamMemberRole::kWorker) return {"worker-control", 0};
  if (turn_kind == kVerificationTurnKind || turn_kind == kVerificationReaskTurnKind) {
    std::string wave = "unknown";
    if (wave_counter) {
      // The label names the wave after the counter: 2 gives `verification:wave-3`. At the maximum
      // the counter stays put instead of wrapping to 0.
      const std::uint64_t next =
          *wave_counter == std::numeric_limits<std::uint64_t>::max() ? *wave_counter : *wave_counter + 1;
      wave = std::to_string(next);
    }
    return {"verification:wave-" + wave, 0};
  }
  return {"coordination", 0};
}

LedgerModelEffort ledger_model_and_effort(const RegisteredModelEffort* registered) {
  // Each field falls back on its own, so a known model can stand beside an unknown effort.
  LedgerModelEffort values{std::string(kUnknownLedgerValue), std::string(kUnknownLedgerValue)};
  if (registered == nullptr) return values;
  if (registered->model) values.model = *registered->model;
  if (registered->effort) values.effort = *registered->effort;
  return values;
}

}  // namespace qz::team
