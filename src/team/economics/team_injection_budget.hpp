#pragma once
// The hourly budget of messages the core injects into member sessions on its
// own initiative (resend requests, corrections, recovery notices,
// assignments, digests, nudges). Checking and counting a send is one call,
// so two senders in one step cannot both take the last unit. When the budget
// is spent the breaker trips and budgeted sends stop for as long as the
// coordinator lives.

#include <cstdint>

#include "team/state/team_run_state.hpp"

namespace qz::team {

inline constexpr std::int64_t kInjectionWindowMs = 3'600'000;

// Drops the send times more than an hour before `now_ms` (one exactly an hour
// old still counts).
void prune_injection_window(TeamCoordinator& coordinator, std::int64_t now_ms);

// True when one injected message may go out now; it is then counted. A full
// window trips the breaker.
[[nodiscard]] bool consume_injection_budget(TeamCoordinator& coordinator, std::int64_t now_ms);

}  // namespace qz::team
