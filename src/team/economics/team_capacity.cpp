/*
 * Keeps the count of model-turn slots in use by a run and decides who may take another. Root turns
 * and native children are held in two sets whose sizes add up to the occupied slots. Admission
 * compares that sum with the caps, and a release removes entries and then lowers the turn cap
 * towards the requested size. set_team_capacity resets the limits when the size changes, while
 * decide_worker_parallelism derives the worker limit from current demand. The functions take no
 * lock, so the caller must keep others from changing the same state meanwhile.
 */
#include "team/economics/team_capacity.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace qz::team {

namespace {

// Compares with max - b instead of adding first, so the sum stops at the maximum and cannot wrap
// to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Takes the lead's slot off a cap; the zero case matters because an unsigned 0 - 1 would become a
// huge cap.
std::uint64_t less_one(std::uint64_t value) { return value == 0 ? 0 : value - 1; }

// Can lower the cap but not raise it. With cap 5, requested 2 and 4 slots still occupied the cap
// becomes 4; once occupancy falls to 1, it settles at 2.
void ratchet_cap(TeamRuntimeState& runtime) {
  runtime.model_turn_cap = std::min(
      runtime.model_turn_cap, std::max({std::uint64_t{1}, runtime.requested_multiplier, occupied_turn_slots(runtime)}));
}

}  // namespace

std::uint64_t occupied_turn_slots(const TeamRuntimeState& runtime) {
  return saturating_add(runtime.active_root_turns.size(), runtime.active_native_children.size());
}

// A session that already holds a root turn is refused, so it cannot be counted twice. For others
// the smallest of three caps applies: at a cap of 3 with the lead idle, a worker gets in only
// while fewer than 2 slots are occupied, but the lead itself may take the third.
bool can_admit_root_turn(const TeamRuntimeState& runtime, std::string_view session_id) {
  if (runtime.active_root_turns.contains(session_id)) return false;
  if (runtime.cancellation != TeamCancellationState::kActive || runtime.admission_closed) return false;
  std::uint64_t cap = std::min({runtime.model_turn_cap, runtime.requested_multiplier, runtime.evidence_max_multiplier});
  if (session_id != runtime.lead_session_id && !runtime.active_root_turns.contains(runtime.lead_session_id)) {
    cap = less_one(cap);
  }
  return occupied_turn_slots(runtime) < cap;
}

bool admit_root_turn(TeamRuntimeState& runtime, std::string_view session_id) {
  if (!can_admit_root_turn(runtime, session_id)) return false;
  runtime.active_root_turns.emplace(session_id);
  return true;
}

void end_root_turn(TeamRuntimeState& runtime, std::string_view session_id) {
  if (auto found = runtime.active_root_turns.find(session_id); found != runtime.active_root_turns.end()) {
    runtime.active_root_turns.erase(found);
  }
  ratchet_cap(runtime);
}

// A child already counted is left alone. One that finds the cap reached is not recorded, so its
// later release erases nothing. Only the turn cap is tested here, without the slot that root
// admission holds back for the lead.
void admit_native_child_slot(TeamRuntimeState& runtime, std::string_view session_id, std::string_view child_id) {
  std::pair<std::string, std::string> pair{std::string(session_id), std::string(child_id)};
  if (runtime.active_native_children.contains(pair)) return;
  if (occupied_turn_slots(runtime) < runtime.model_turn_cap) runtime.active_native_children.insert(std::move(pair));
}

void release_native_child_slot(TeamRuntimeState& runtime, std::string_view session_id, std::string_view child_id) {
  runtime.active_native_children.erase({std::string(session_id), std::string(child_id)});
  ratchet_cap(runtime);
}

void release_member_turn_slots(TeamRuntimeState& runtime, std::string_view session_id) {
  // Children go first so that the cap is lowered, inside end_root_turn, from the occupancy left
  // after everything is released.
  std::erase_if(runtime.active_native_children, [session_id](const auto& child) { return child.first == session_id; });
  end_root_turn(runtime, session_id);
}

// The order matters, as each limit is bounded by those set before it. For cap 4, requested 6, 5
// occupied slots and no evidence state, requested becomes 4, the turn cap 5 and the evidence limit
// 3, so the recommendation is at most 3 and the worker limit at most 2.
void set_team_capacity(TeamRuntimeState& runtime, std::uint64_t cap, std::uint64_t requested) {
  cap = std::max<std::uint64_t>(cap, 1);
  requested = std::max<std::uint64_t>(requested, 1);
  runtime.requested_multiplier = std::min(cap, requested);
  runtime.model_turn_cap = std::max(cap, occupied_turn_slots(runtime));
  const std::optional<std::string>& state = runtime.economics.evidence_state;
  std::uint64_t evidence_limit = 3;
  if (state == "promoted") {
    evidence_limit = runtime.economics.promotion_eligible ? 5 : 3;
  } else if (state == "serial_guard") {
    evidence_limit = 2;
  }
  runtime.evidence_max_multiplier = std::min(evidence_limit, runtime.requested_multiplier);
  runtime.recommended_multiplier = std::max<std::uint64_t>(
      1, std::min({runtime.recommended_multiplier, runtime.model_turn_cap, runtime.evidence_max_multiplier}));
  runtime.worker_parallelism_limit =
      std::min({runtime.worker_parallelism_limit, less_one(runtime.model_turn_cap),
                less_one(runtime.requested_multiplier), less_one(runtime.evidence_max_multiplier)});
}

// With ready 3, busy 1, live 4, requested and turn cap 5, evidence 3 and no children, demand is 4
// but the caps allow 2 workers. The recommendation is then 3, counting the lead, and the result is
// 2.
std::uint64_t decide_worker_parallelism(TeamRuntimeState& runtime, std::uint64_t ready, std::uint64_t busy,
                                        std::uint64_t live) {
  const std::uint64_t demand = saturating_add(ready, busy);
  const std::uint64_t children = runtime.active_native_children.size();
  const std::uint64_t model_slots = less_one(runtime.model_turn_cap);
  const std::uint64_t worker_slots = model_slots > children ? model_slots - children : 0;
  const std::uint64_t caps =
      std::min({less_one(runtime.requested_multiplier), worker_slots, less_one(runtime.evidence_max_multiplier)});
  std::uint64_t limit = std::min(demand, caps);
  if (runtime.adaptive_enabled && runtime.account_used_percent && *runtime.account_used_percent >= 80.0) {
    // From 80 percent use one worker beyond the busy ones may start; from 95 percent none may.
    // With 2 busy and a limit of 4 this gives 3, then 2.
    limit = *runtime.account_used_percent >= 95.0 ? busy : std::min(saturating_add(busy, 1), limit);
    runtime.adaptive_reason = std::string(kQuotaPressureReason);
  } else if (demand == 0) {
    runtime.adaptive_reason = std::string(kNoReadyWorkReason);
  } else if (children > 0) {
    runtime.adaptive_reason = std::string(kNativeChildrenReason);
  } else {
    runtime.adaptive_reason = std::string(kMatchedDagReason);
  }
  // Work already under way is not cut off, even when the caps have dropped below it.
  limit = std::max(limit, busy);
  // Adds the lead to the workers and asks for at least 2 where size and cap permit, so an idle
  // team is not recommended down to 1 by lack of work alone.
  const std::uint64_t floor_fanout = std::max(
      saturating_add(limit, 1), std::min({runtime.requested_multiplier, runtime.model_turn_cap, std::uint64_t{2}}));
  runtime.recommended_multiplier = std::max(
      std::uint64_t{1},
      std::min({runtime.requested_multiplier, runtime.evidence_max_multiplier, runtime.model_turn_cap, floor_fanout}));
  runtime.worker_parallelism_limit = std::max(std::min(live, limit), busy);
  return runtime.worker_parallelism_limit;
}

}  // namespace qz::team
