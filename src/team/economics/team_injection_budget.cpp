/*
 * Admits one send at a time against a sliding hour of send times, dropping expired ones before it
 * counts.
 */
#include "team/economics/team_injection_budget.hpp"

namespace qz::team {

void prune_injection_window(TeamCoordinator& coordinator, std::int64_t now_ms) {
  while (!coordinator.delivery_times.empty() && now_ms - coordinator.delivery_times.front() > kInjectionWindowMs) {
    coordinator.delivery_times.pop_front();
  }
}

bool consume_injection_budget(TeamCoordinator& coordinator, std::int64_t now_ms) {
  if (coordinator.breaker_tripped) return false;
  prune_injection_window(coordinator, now_ms);
  // With a cap of 30, a thirty-first send within the hour trips the breaker and is not recorded.
  if (coordinator.delivery_times.size() >= coordinator.cap_per_hour) {
    coordinator.breaker_tripped = true;
    return false;
  }
  coordinator.delivery_times.push_back(now_ms);
  return true;
}

}  // namespace qz::team
