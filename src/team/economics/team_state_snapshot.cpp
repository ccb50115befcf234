/*
 * Builds the starting state of a run and turns a live run into the records of its snapshot. A seed
 * passes through the controller's starting values into a run entry. On the way back, the
 * coordinator's members, tasks, claims and send times become one record and the controller
 * another, with burn rate, forecast and suggested cap worked out at read time rather than stored.
 * The live snapshot joins the two, then adds metrics read from a second table under its own lock.
 * The builders take the run as const, so taking a snapshot changes nothing in it.
 */
#include "team/economics/team_state_snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "team/economics/team_capacity.hpp"
#include "team/economics/team_injection_budget.hpp"
#include "team/state/team_registry.hpp"

namespace qz::team {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::string_view kLazyStartReason = "lazy start; waiting for ready DAG work";

// The slope between the oldest and newest samples; those in between have no effect. 1,000 tokens
// at 0 ms and 4,000 at 120,000 ms give 3,000 * 60,000 / 120,000 = 1,500 a minute.
std::optional<double> burn_tokens_per_minute(const TeamRuntimeState& runtime) {
  if (runtime.token_samples.size() < 2) return std::nullopt;
  const auto& [oldest_at, oldest_tokens] = runtime.token_samples.front();
  const auto& [newest_at, newest_tokens] = runtime.token_samples.back();
  // Equal times would divide by zero, and a falling total would wrap round in the unsigned
  // subtraction below.
  if (newest_at <= oldest_at || newest_tokens < oldest_tokens) return std::nullopt;
  return static_cast<double>(newest_tokens - oldest_tokens) * 60000.0 / static_cast<double>(newest_at - oldest_at);
}

// Extends the straight line from the first to the last quota sample up to 100 percent. Going from
// 40 to 50 percent in 700,000 ms leaves 50 points, which take 3,500,000 ms or 58.3 minutes,
// reported as 59.
std::optional<std::uint64_t> forecast_minutes_to_limit(const TeamRuntimeState& runtime) {
  if (runtime.quota_samples.empty()) return std::nullopt;
  const auto& [first_at, first_percent] = runtime.quota_samples.front();
  const auto& [last_at, last_percent] = runtime.quota_samples.back();
  // A share that is flat, falling or already at the limit has no forecast. These checks also keep
  // the divisor below above zero.
  if (last_percent >= 100.0 || last_at <= first_at || last_percent <= first_percent) return std::nullopt;
  const double per_ms = (last_percent - first_percent) / static_cast<double>(last_at - first_at);
  const double minutes = std::ceil((100.0 - last_percent) / per_ms / 60000.0);
  if (!(minutes > 0)) return 0;
  // Converting a double too large for the integer type is undefined, so very slow growth is capped
  // first. As a double kMax rounds up to 2^64, hence >= and not >.
  if (minutes >= static_cast<double>(kMax)) return kMax;
  return static_cast<std::uint64_t>(minutes);
}

// Fills the run-wide sums and the per-member rows in one pass, so both describe the same moment.
TeamUsageStatus usage_status(const TeamRuntimeState& runtime) {
  TeamUsageStatus usage;
  for (const auto& [session_id, member] : runtime.member_usage) {  // the map keeps ids in byte order
    usage.input_tokens += member.input_tokens;
    usage.output_tokens += member.output_tokens;
    usage.reasoning_tokens += member.reasoning_tokens;
    usage.cached_input_tokens += member.cached_input_tokens;
    usage.observed_turns += member.observed_turns;
    usage.members.push_back({session_id, member.input_tokens, member.output_tokens, member.reasoning_tokens,
                             member.cached_input_tokens, member.observed_turns, member.model, member.effort,
                             member.fast_mode});
  }
  usage.account_used_percent = runtime.account_used_percent;
  usage.account_credit_balance = runtime.account_credit_balance;
  usage.burn_tokens_per_minute = burn_tokens_per_minute(runtime);
  usage.forecast_minutes_to_limit = forecast_minutes_to_limit(runtime);
  return usage;
}

}  // namespace

std::string_view team_ownership_mode_text(TeamOwnershipMode mode) {
  return mode == TeamOwnershipMode::kAdvisory ? "advisory" : "strict";
}

TeamRuntimeState new_team_runtime_controller(std::string lead_session_id, std::uint64_t model_turn_cap,
                                             std::uint64_t requested_multiplier, bool adaptive) {
  TeamRuntimeState runtime;
  const std::uint64_t cap = std::max<std::uint64_t>(model_turn_cap, 1);
  const std::uint64_t requested = std::max<std::uint64_t>(requested_multiplier, 1);
  runtime.lead_session_id = std::move(lead_session_id);
  runtime.model_turn_cap = cap;
  runtime.requested_multiplier = requested;
  // Tests the cap as passed in, not the clamped one; 0 and 1 both give no parallel workers. A cap
  // and request of 5 start with one worker, a recommendation of 2 and an evidence limit of 3.
  runtime.worker_parallelism_limit = model_turn_cap >= 2 ? 1 : 0;
  runtime.recommended_multiplier = std::min({cap, requested, std::uint64_t{2}});
  runtime.evidence_max_multiplier = std::min({cap, requested, std::uint64_t{3}});
  // The status reports this limit from the runtime and again inside the economics record, so both
  // copies start equal.
  runtime.economics.evidence_max_multiplier = runtime.evidence_max_multiplier;
  runtime.adaptive_enabled = adaptive;
  runtime.adaptive_reason = std::string(kLazyStartReason);
  return runtime;
}

TeamRunState new_team_run_entry(const TeamRunEntrySeed& seed) {
  TeamRunState run;
  run.runtime =
      new_team_runtime_controller(seed.lead_session_id, seed.model_turn_cap, seed.requested_multiplier, seed.adaptive);
  TeamCoordinator& coordinator = run.coordinator;
  coordinator.run_id = seed.run_id;
  coordinator.lead_session_id = seed.lead_session_id;
  coordinator.mode = seed.mode;
  coordinator.cap_per_hour = 30;
  for (const TeamMemberSpec& spec : seed.members) {
    // A session listed twice keeps its first entry; the later name, slot and role are ignored.
    if (find_team_member(coordinator, spec.session_id) != nullptr) continue;
    TeamMember member;
    member.session_id = spec.session_id;
    member.name = spec.name;
    member.slot = spec.slot;
    // Any role text other than "lead" makes a worker, an unknown one included.
    member.role = spec.role == "lead" ? TeamRole::kLead : TeamRole::kWorker;
    // A worker joins as spawning and is idle at once: its session exists.
    member.status = TeamMemberStatus::kIdle;
    member.last_activity_ms = seed.joined_at_ms;
    member.last_item_activity_ms = seed.joined_at_ms;
    coordinator.members.push_back(std::move(member));
  }
  return run;
}

TeamRuntimeStatus build_team_runtime_status(const TeamRuntimeState& runtime) {
  TeamRuntimeStatus status;
  status.phase = std::string(team_run_phase_text(runtime.phase));
  status.cancellation = std::string(team_cancellation_text(runtime.cancellation));
  status.cancellation_epoch = runtime.cancellation_epoch;
  TeamConcurrencyStatus& concurrency = status.concurrency;
  concurrency.model_turn_cap = runtime.model_turn_cap;
  concurrency.active_root_turns = runtime.active_root_turns.size();
  concurrency.active_native_children = runtime.active_native_children.size();
  concurrency.occupied_slots = occupied_turn_slots(runtime);
  // The tightest of the three limits applies. A request of 5, a cap of 5 and an evidence limit of
  // 3 with one slot occupied leave 2 available. If more slots are occupied than the bound allows,
  // the result is 0, where a plain unsigned subtraction would wrap.
  const std::uint64_t bound =
      std::min({runtime.requested_multiplier, runtime.model_turn_cap, runtime.evidence_max_multiplier});
  concurrency.available_slots = bound > concurrency.occupied_slots ? bound - concurrency.occupied_slots : 0;
  concurrency.worker_parallelism_limit = runtime.worker_parallelism_limit;
  status.usage = usage_status(runtime);
  TeamAdaptiveStatus& adaptive = status.adaptive;
  adaptive.enabled = runtime.adaptive_enabled;
  adaptive.requested_multiplier = runtime.requested_multiplier;
  adaptive.recommended_multiplier = runtime.recommended_multiplier;
  adaptive.reason = runtime.adaptive_reason;
  // Exactly 80 percent already counts as pressure; without a quota reading there is none.
  adaptive.quota_pressure = runtime.account_used_percent.has_value() && *runtime.account_used_percent >= 80.0;
  adaptive.evidence_max_multiplier = runtime.evidence_max_multiplier;
  adaptive.evidence_state = runtime.economics.evidence_state.value_or("no_plan");
  adaptive.promotion_eligible = runtime.economics.promotion_eligible;
  status.economics = runtime.economics;
  return status;
}

// Gives advice and changes no state. For a cap of 30, half or more of the attempts failing
// suggests 15; a quarter failing, or an average latency of 5,000 ms, suggests (90 + 3) / 4 = 23.
// Fewer than 10 attempts are too few to judge by and leave the cap as it is.
std::uint32_t suggested_injection_cap(std::uint32_t cap, std::uint64_t attempts, std::uint64_t failures,
                                      std::uint64_t average_latency_ms) {
  if (attempts < 10 || cap < 2) return cap;
  // A whole percentage, rounded down: 3 failures in 12 attempts give 25. Where failures * 100
  // would overflow, kMax stands in for the product.
  const std::uint64_t failure_rate = failures > kMax / 100 ? kMax / attempts : failures * 100 / attempts;
  // Rounds the half up, so a cap of 5 becomes 3 and the suggestion never reaches 0.
  if (failure_rate >= 50) return cap - cap / 2;
  if (failure_rate >= 25 || average_latency_ms >= 5000) return std::max<std::uint32_t>((3 * cap + 3) / 4, 1);
  return cap;
}

TeamStateSnapshot build_team_state_snapshot(const TeamRunState& run, std::int64_t now_ms) {
  const TeamCoordinator& coordinator = run.coordinator;
  TeamStateSnapshot snapshot;
  snapshot.run_id = coordinator.run_id;
  snapshot.lead_session_id = coordinator.lead_session_id;
  snapshot.mode = std::string(team_ownership_mode_text(coordinator.mode));
  snapshot.paused = coordinator.paused;
  snapshot.degraded = coordinator.degraded;
  json::Array members;
  for (const TeamMember& member : coordinator.members) {
    members.push_back(json::encode(TeamMemberState{
        member.session_id, member.name, member.slot, member.role == TeamRole::kLead ? "lead" : "worker",
        std::string(team_member_status_text(member.status)), member.current_task, member.violations_on_current,
        member.uncoordinated, member.last_activity_ms, member.last_item_activity_ms}));
  }
  json::Array tasks;
  for (const TeamTask& task : coordinator.tasks) {
    tasks.push_back(json::encode(TeamTaskState{task.label, task.title, task.goal, task.files, task.depends_on,
                                               task.wave_index, std::string(team_task_status_text(task.status)),
                                               task.assigned, task.summary, task.assignment_generation}));
  }
  json::Array claims;
  for (const TeamClaim& claim : coordinator.claims) {
    claims.push_back(json::encode(TeamClaimState{claim.task_id, claim.session_id, claim.glob}));
  }
  TeamInjectionStatus injection;
  // The run is const here, so expired times are skipped in the count instead of being pruned. The
  // bound must match the one in prune_injection_window, which also keeps a send exactly one hour
  // old.
  injection.used_last_hour = static_cast<std::uint32_t>(
      std::count_if(coordinator.delivery_times.begin(), coordinator.delivery_times.end(),
                    [now_ms](std::int64_t at) { return now_ms - at <= kInjectionWindowMs; }));
  injection.cap_per_hour = coordinator.cap_per_hour;
  injection.breaker_tripped = coordinator.breaker_tripped;
  injection.delivery_attempts = coordinator.delivery_attempts;
  injection.delivery_successes = coordinator.delivery_successes;
  injection.delivery_failures = coordinator.delivery_failures;
  // The total latency is divided by attempts, not successes, and no attempts give 0 instead of a
  // division by zero.
  injection.average_delivery_latency_ms =
      coordinator.delivery_attempts == 0 ? 0 : coordinator.delivery_latency_total_ms / coordinator.delivery_attempts;
  injection.suggested_cap_per_hour =
      suggested_injection_cap(injection.cap_per_hour, injection.delivery_attempts, injection.delivery_failures,
                              injection.average_delivery_latency_ms);
  snapshot.members = std::move(members);
  snapshot.tasks = std::move(tasks);
  snapshot.claims = std::move(claims);
  snapshot.injection = json::encode(injection);
  return snapshot;
}

// The limits are inclusive: 15.0 percent rework exceeds its budget and 14.9 does not. An absent
// percentage exceeds nothing, but a single turn of unknown usage blocks rework admission on its
// own.
TeamObservabilityStatus observe_team_runtime_metrics(const team::TeamRuntimeMetrics& metrics) {
  TeamObservabilityStatus status{metrics};
  status.rework_budget_exceeded = metrics.rework_percent.has_value() && *metrics.rework_percent >= 15.0;
  status.rework_admission_blocked = metrics.unknown_usage_turns > 0 || status.rework_budget_exceeded;
  status.lock_wait_budget_exceeded = metrics.lock_wait_percent.has_value() && *metrics.lock_wait_percent >= 5.0;
  return status;
}

// run_id is a view used again after the coroutine suspends, so the caller must keep its text alive
// until the await completes.
boost::asio::awaitable<std::optional<TeamStateSnapshot>> snapshot_live_team_run(TeamRegistry& registry,
                                                                                std::string_view run_id) {
  std::optional<TeamStateSnapshot> snapshot;
  TeamRuntimeStatus runtime;
  {
    // Everything needed from the run is copied out inside this block, as the iterator must not be
    // used once the lock is gone. The two tables are thus never held together here.
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return std::nullopt;
    snapshot = build_team_state_snapshot(found->second, time::unix_millis());
    runtime = build_team_runtime_status(found->second.runtime);
  }
  {
    auto metrics = co_await registry.metrics.lock();
    // A run with no metrics yet still gets a snapshot, with observability at its defaults. The
    // metrics can be slightly newer than the run state copied above.
    if (auto found = metrics->find(run_id); found != metrics->end()) {
      runtime.observability = observe_team_runtime_metrics(found->second);
    }
  }
  // Encoded last, because the metrics step may still have filled in observability.
  snapshot->runtime = json::encode(runtime);
  co_return snapshot;
}

}  // namespace qz::team
