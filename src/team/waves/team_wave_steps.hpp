#pragma once
// The coordinator's side of a wave's admission and verification: what the
// supervision step records in the live run once a checkpoint admitted or
// blocked a wave, once a verification was requested, and once it could not
// go ahead. Each changes the run in place and describes the rest in the
// batch; none waits.

#include <cstdint>
#include <string>
#include <string_view>

#include "team/state/team_change_batch.hpp"
#include "team/state/team_run_state.hpp"

namespace qz::team {

// Each does nothing for a wave that is not the run's current one.
// The wave is the run's admitted one ("wave_admitted"), and its ready tasks
// are handed out.
[[nodiscard]] TeamChangeBatch record_wave_admitted(TeamRunState& run, std::uint64_t wave, std::int64_t now_ms);
// Automation pauses on the reason ("wave_blocked").
[[nodiscard]] TeamChangeBatch record_wave_blocked(TeamRunState& run, std::uint64_t wave, std::string_view reason);
// Holds the verification reservation and asks the lead for the verdict on
// the wave the assignment step found ready (a "verification" message, with
// the notes waiting for the lead as its coordination context), within the
// hourly injection budget; a spent budget pauses the run instead
// ("verification_budget_blocked"). Nothing once a stop was requested.
[[nodiscard]] TeamChangeBatch request_verification(TeamRunState& run, std::uint64_t wave,
                                                   std::string_view base_checkpoint, std::string fingerprint,
                                                   std::int64_t now_ms);
// A verification that will not happen for `wave`: the request is dropped and
// automation pauses ("verification_blocked"); nothing when the run is not
// verifying that wave.
[[nodiscard]] TeamChangeBatch record_verification_outcome(TeamRunState& run, std::uint64_t wave,
                                                          std::string_view reason);
// The request for `wave` could not reach the lead: it is dropped and
// automation pauses ("verification_delivery_failed", the lead as actor);
// nothing when no request for that wave is pending.
[[nodiscard]] TeamChangeBatch record_verification_delivery_failure(TeamRunState& run, std::uint64_t wave,
                                                                   std::string_view reason);

}  // namespace qz::team
