#pragma once
// The token use of one member turn, taken from the usage reports that come
// during it, for agents whose turn end carries no figures of its own: the
// Codex app-server reports a thread's usage (its running totals and the
// last model request's share) before each turn end, and the end itself has
// none. Without the tally such a turn is booked with no tokens and counts
// as one of unknown usage, which closes the rework budget. Pure; one per
// member, fed in the member's event order.

#include <optional>

#include "team/economics/team_usage.hpp"

namespace qz::team {

class TeamTurnUsageTally {
 public:
  // A usage report during the turn.
  void observe(const TeamUsageObservation& report);
  // The turn ended with `reported` (its own figures, if any): those win;
  // otherwise the turn's share of the reports since the last end, none when
  // there was no report. The tally starts again either way.
  [[nodiscard]] std::optional<TeamUsageObservation> close(std::optional<TeamUsageObservation> reported);
  // The agent is gone: its reports say nothing of the next turn.
  void reset();

 private:
  std::optional<TeamUsageObservation> first_;
  std::optional<TeamUsageObservation> latest_;
  std::optional<TeamUsageObservation> summed_;
};

}  // namespace qz::team
