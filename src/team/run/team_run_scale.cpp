/*
 * Resizes a live team by clamping the requested multiplier to what the run's evidence allows,
 * planning which worker slots to fill or which workers to drain, and storing the result. A
 * multiplier counts the lead, so 4 means three workers in slots 1 to 3. The stored row and the
 * live entry in the registry's run table are both consulted, and the run table is locked in short
 * stretches that end before the next database job. The planned changes collect in one batch, which
 * advance_team_run receives once the admission lock is released; the lifecycle lock lasts for the
 * whole call.
 */
#include "team/run/team_run_scale.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_runs.hpp"
#include "team/economics/team_economic_refresh.hpp"
#include "team/run/team_member_stop.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_database_job.hpp"
#include "team/supervision/team_supervision.hpp"

namespace qz::team {

namespace {

// Leaves the lead out, which is why plan_team_roster_scale adds 1 to get the team size.
bool is_active_worker(const TeamMember& member) { return member.role == TeamRole::kWorker && member.live(); }

std::string json_list(const std::vector<std::string>& texts) {
  json::Array list;
  for (const std::string& text : texts) list.emplace_back(text);
  return json::to_string(json::Value(std::move(list)));
}

// The slots, ids and reason arrive as finished JSON text, so the template puts no quotes around
// them.
std::string scaled_payload(const TeamScaleResult& result, bool adaptive) {
  json::Array slots;
  for (std::uint32_t slot : result.spawn_slots) slots.emplace_back(static_cast<std::int64_t>(slot));
  return fmt::format(
      "{{\"previousMultiplier\":{},\"requestedMultiplier\":{},\"targetMultiplier\":{},\"economicCap\":{},"
      "\"policyLimited\":{},\"policyReason\":{},\"spawnSlots\":{},\"drainingSessionIds\":{},"
      "\"closeNowSessionIds\":{},\"adaptive\":{}}}",
      result.previous_multiplier, result.requested_multiplier, result.target_multiplier, result.economic_cap,
      result.policy_limited, json_string_literal(result.policy_reason), json::to_string(json::Value(std::move(slots))),
      json_list(result.draining_session_ids), json_list(result.close_now_session_ids), adaptive);
}

// Pins the runtime controller to the user's request.
void pin_controller(TeamRuntimeState& runtime, std::uint32_t requested) {
  const std::uint64_t target = requested;
  const std::uint64_t evidence_cap = team_evidence_cap(runtime.economics);
  const std::uint64_t busy =
      saturating_count_add(runtime.active_root_turns.size(), runtime.active_native_children.size());
  runtime.requested_multiplier = target;
  // The cap does not fall below the turns already running: a request of 2 with 3 turns busy gives
  // 3, with 1 busy it gives 2. stop_all_team_members trims a cap raised this way back to the
  // request.
  runtime.model_turn_cap = std::max(target, busy);
  runtime.evidence_max_multiplier = std::min(evidence_cap, target);
  // Earlier limits may be lowered but not raised, apart from the floor of 1. With a request of 2,
  // 3 busy turns and an evidence cap of 3, a recommendation of 4 becomes 2, and the worker limit
  // below becomes at most min(2, 1, 1) = 1.
  runtime.recommended_multiplier = std::max<std::uint64_t>(
      1, std::min({runtime.recommended_multiplier, runtime.model_turn_cap, runtime.evidence_max_multiplier}));
  // Every operand is at least 1 here (target ≥ 2, the cap ≥ target).
  runtime.worker_parallelism_limit = std::min({runtime.worker_parallelism_limit, runtime.model_turn_cap - 1,
                                               target - 1, runtime.evidence_max_multiplier - 1});
}

}  // namespace

std::uint32_t team_evidence_cap(const TeamEconomicsStatus& economics) {
  // A missing state matches neither name below and gets 3, as an unfamiliar one does.
  const std::string_view state = economics.evidence_state ? std::string_view(*economics.evidence_state) : "";
  if (state == "promoted") return economics.promotion_eligible ? 5 : 3;
  if (state == "serial_guard") return 2;
  return 3;
}

Result<void, std::string> plan_team_roster_scale(TeamRunState& run, std::uint32_t target, TeamScaleResult& result,
                                                 TeamChangeBatch& batch) {
  // These pointers lead into coordinator.members, so the caller must keep the run table locked
  // until the plan is done.
  std::vector<TeamMember*> active;
  for (TeamMember& member : run.coordinator.members) {
    if (is_active_worker(member)) active.push_back(&member);
  }
  const std::size_t current = active.size() + 1;
  if (current < target) {
    std::set<std::uint32_t> occupied;
    for (const TeamMember* member : active) {
      // A draining worker still occupies its slot, so growth waits until it has gone.
      if (member->status == TeamMemberStatus::kDraining) {
        return fail(std::string("finish the current scale-down before scaling up"));
      }
      occupied.insert(member->slot);
    }
    // Gaps are filled from the lowest slot up: going to 4 with slots 1 and 3 occupied, current is
    // 3, one slot is wanted, and slot 2 is reserved.
    const std::size_t wanted = target - current;
    for (std::uint32_t slot = 1; slot < target && result.spawn_slots.size() < wanted; ++slot) {
      if (!occupied.contains(slot)) result.spawn_slots.push_back(slot);
    }
    if (result.spawn_slots.size() < wanted) return fail(std::string("could not reserve contiguous Team worker slots"));
    return {};
  }
  if (current == target) return {};
  std::vector<TeamMember*> candidates;
  std::copy_if(active.begin(), active.end(), std::back_inserter(candidates),
               [](const TeamMember* member) { return member->status != TeamMemberStatus::kDraining; });
  // The highest slots go first, so the low ones stay filled: with slots 1 to 4 active and none
  // draining, a target of 3 gives a surplus of 2 and drains slots 4 and 3.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TeamMember* a, const TeamMember* b) { return a->slot > b->slot; });
  const std::size_t surplus = current - target;
  if (candidates.size() < surplus) return fail(std::string("a previous Team scale-down is still draining"));
  for (std::size_t i = 0; i < surplus; ++i) {
    const std::string session_id = candidates[i]->session_id;
    auto drain = record_member_draining(run, session_id, time::unix_millis());
    if (!drain) return fail(std::move(drain.error()));
    (drain->close_now ? result.close_now_session_ids : result.draining_session_ids).push_back(session_id);
    batch.append(std::move(drain->batch));
  }
  return {};
}

boost::asio::awaitable<Result<TeamScaleResult, std::string>> scale_team_run(shell::ApplicationHandle app,
                                                                            TeamSessionTables tables,
                                                                            TeamRegistry& registry, std::string run_id,
                                                                            std::uint32_t target_multiplier,
                                                                            bool adaptive) {
  if (target_multiplier < 2 || target_multiplier > 5) {
    co_return fail(fmt::format("active Team multiplier {} is outside 2..=5; use Stop all for \u00d71", target_multiplier));
  }
  // Lifecycle comes before admission, the order stop_all_team_members also uses; reversing it in
  // one place could deadlock the two.
  auto lifecycle = co_await registry.lifecycle_locks.lock(run_id);
  TeamChangeBatch batch;
  TeamScaleResult result;
  {
    auto admission = co_await registry.admission_locks.lock(run_id);
    auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
    QZ_CO_TRY(auto row, co_await on_team_database(tables.database(), std::move(read)));
    if (!row) co_return fail(fmt::format("unknown team run {}", run_id));
    if (row->status != "running" && row->status != "quota_paused") {
      co_return fail(fmt::format("Team run {} cannot scale while {}", run_id, row->status));
    }
    // Both refreshes come before the bound is read from the runtime, and a failure in either ends
    // the scale before the roster is touched.
    QZ_CO_TRY_VOID(co_await refresh_team_runtime_metrics(registry, tables.database(), run_id));
    QZ_CO_TRY_VOID(co_await refresh_team_economics(registry, tables.database(), run_id));

    std::uint64_t bound = 0;
    {
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      if (found == runs->end()) co_return fail(std::string("unknown live team run"));
      const TeamRuntimeState& runtime = found->second.runtime;
      // A manual request is measured against the evidence cap itself, because
      // evidence_max_multiplier may still hold the lower limit pin_controller set for an earlier
      // request.
      bound = adaptive ? runtime.evidence_max_multiplier
                       : std::min<std::uint64_t>(team_evidence_cap(runtime.economics), target_multiplier);
      result.policy_reason = runtime.economics.reason;
    }
    // Keeps the cap within 2 to 5. A manual request for 5 with an evidence cap of 3 gives a target
    // of 3 and sets policy_limited.
    result.economic_cap = bound >= 3 ? static_cast<std::uint32_t>(std::min<std::uint64_t>(bound, 5)) : 2;
    result.requested_multiplier = target_multiplier;
    result.target_multiplier = std::max<std::uint32_t>(2, std::min(result.economic_cap, target_multiplier));
    result.policy_limited = result.target_multiplier != target_multiplier;
    // Checked before the cast below, which would otherwise wrap a negative or oversized value into
    // a plausible one.
    if (row->multiplier < 0 || row->multiplier > std::numeric_limits<std::uint32_t>::max()) {
      co_return fail(std::string("stored Team multiplier is invalid"));
    }
    result.previous_multiplier = static_cast<std::uint32_t>(row->multiplier);

    std::optional<std::string> config_text;
    if (!adaptive) {
      // The configuration keeps what the user asked for, while the row's multiplier gets the
      // bounded target.
      TeamRunConfig config = read_team_run_config(row->config_json);
      config.global_model_turn_cap = target_multiplier;
      config.requested_multiplier = target_multiplier;
      config_text = json::encode_text(config);
    }

    {
      // Looked up again because the table was unlocked in between and the entry may have gone.
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      if (found == runs->end()) co_return fail(std::string("unknown live team run"));
      QZ_CO_TRY_VOID(plan_team_roster_scale(found->second, result.target_multiplier, result, batch));
    }

    // An adaptive scale passes no configuration text, so just the multiplier is handed over.
    auto store = [run_id, target = result.target_multiplier, config_text](storage::Database& db) {
      return storage::set_team_run_multiplier(db, run_id, target,
                                              config_text ? std::optional<std::string_view>(*config_text)
                                                          : std::nullopt);
    };
    QZ_CO_TRY_VOID(co_await on_team_database(tables.database(), std::move(store)));

    if (!adaptive) {
      auto runs = co_await registry.runs.lock();
      if (auto found = runs->find(run_id); found != runs->end()) pin_controller(found->second.runtime, target_multiplier);
    }
    batch.add_event("team_scaled", std::nullopt, scaled_payload(result, adaptive));
    // Set even when the roster already had the right size, since the multiplier or caps may have
    // changed.
    batch.changed = true;
  }
  co_await advance_team_run(app, tables, registry, run_id, std::move(batch));
  co_return result;
}

}  // namespace qz::team
