#pragma once
// Model-turn slots of one run: root turns of the members plus the agents'
// own sub-agents share one cap, and one slot stays free for the lead while
// it has no turn running. The adaptive rule decides how many workers may
// hold work at once.

#include <cstdint>
#include <string_view>

#include "team/state/team_run_state.hpp"

namespace qz::team {

inline constexpr std::string_view kQuotaPressureReason = "quota pressure reduced new parallel work";
inline constexpr std::string_view kNoReadyWorkReason = "no ready work; keep workers idle";
inline constexpr std::string_view kNativeChildrenReason = "native children consume global model-turn slots";
inline constexpr std::string_view kMatchedDagReason = "parallelism matched ready DAG work";

[[nodiscard]] std::uint64_t occupied_turn_slots(const TeamRuntimeState& runtime);
[[nodiscard]] bool can_admit_root_turn(const TeamRuntimeState& runtime, std::string_view session_id);
[[nodiscard]] bool admit_root_turn(TeamRuntimeState& runtime, std::string_view session_id);
// Removes the session's root turn, then lowers the cap to what is still in use.
void end_root_turn(TeamRuntimeState& runtime, std::string_view session_id);
// A member's own sub-agent takes a slot when one is free under the cap; a
// child seen at the cap runs without one.
void admit_native_child_slot(TeamRuntimeState& runtime, std::string_view session_id, std::string_view child_id);
// Gives the child's slot back, then lowers the cap to what is still in use.
void release_native_child_slot(TeamRuntimeState& runtime, std::string_view session_id, std::string_view child_id);
// Every slot the member holds (its root turn and its sub-agents) given
// back, then the cap lowered.
void release_member_turn_slots(TeamRuntimeState& runtime, std::string_view session_id);
// The team's size changed: the requested fan-out and the cap follow it (the
// cap never below what is running), and the evidence, recommended and
// worker limits are held within them.
void set_team_capacity(TeamRuntimeState& runtime, std::uint64_t cap, std::uint64_t requested);
[[nodiscard]] std::uint64_t decide_worker_parallelism(TeamRuntimeState& runtime, std::uint64_t ready,
                                                      std::uint64_t busy, std::uint64_t live);

}  // namespace qz::team
