/*
 * Turns a lead's reply into tasks on the board, or into a resend request or a degraded run.
 * take_team_plan parses the reply, checks its ids against the board and layers it into waves;
 * tasks are added only after all these checks pass. plan_reask_pending carries the state from one
 * reply to the next: a resend request sets it, an accepted plan clears it, and a failure while it
 * is set degrades the run. A degraded run ignores later plans.
 */
#include "team/waves/team_plan_intake.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "team/economics/team_injection_budget.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/members/team_fenced_block.hpp"
#include "utils/path_glob.hpp"

namespace qz::team {

namespace {

std::string joined_ids(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i == 0 ? "" : ", ") + ids[i];
  return out;
}

}  // namespace

// Places tasks in passes, each taking every task whose predecessors are already placed. Say A and
// B both touch src/a, and C depends on A but touches other files: B waits for A because of the
// overlap, so the waves are [A] and [B, C].
Result<PlanWaves, std::vector<std::string>> layer_plan_waves(const std::vector<PlanTask>& tasks) {
  std::map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < tasks.size(); ++i) index.try_emplace(tasks[i].id, i);
  std::vector<std::vector<std::string>> scopes(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    for (const std::string& file : tasks[i].files) scopes[i].push_back(utils::normalise_scope_path(file));
  }
  std::vector<std::vector<std::size_t>> depends(tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    for (const std::string& dependency : tasks[i].depends_on) {
      auto found = index.find(dependency);
      // An id that is not in this plan adds no ordering, and neither does a task naming itself,
      // which could otherwise never be placed.
      if (found != index.end() && found->second != i) depends[i].push_back(found->second);
    }
    // An overlap counts as a dependency on the task listed earlier, so plan order decides who goes
    // first. An earlier task that depends on a later, overlapping one therefore forms a cycle.
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      const bool overlap = std::ranges::any_of(scopes[i], [&](const std::string& mine) {
        return std::ranges::any_of(scopes[earlier],
                                   [&](const std::string& theirs) { return utils::scope_paths_overlap(mine, theirs); });
      });
      if (overlap) depends[i].push_back(earlier);
    }
  }
  PlanWaves waves;
  std::vector<bool> placed(tasks.size(), false);
  std::size_t remaining = tasks.size();
  while (remaining > 0) {
    std::vector<std::size_t> wave;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
      if (!placed[i] && std::ranges::all_of(depends[i], [&](std::size_t d) { return placed[d]; })) wave.push_back(i);
    }
    // No task could be placed, so further passes would loop forever. The ids returned include
    // tasks that merely wait on a cycle.
    if (wave.empty()) {
      std::vector<std::string> unplaced;
      for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (!placed[i]) unplaced.push_back(tasks[i].id);
      }
      return fail(std::move(unplaced));
    }
    std::vector<std::string>& ids = waves.emplace_back();
    // Marked only after the whole wave is collected; marking during the scan would let a task join
    // the same wave as its predecessor.
    for (std::size_t i : wave) {
      placed[i] = true;
      ids.push_back(tasks[i].id);
    }
    remaining -= wave.size();
  }
  return waves;
}

PlanIntakeOutcome reask_or_degrade_plan(TeamCoordinator& coordinator, const TeamProtocolError& error,
                                        std::int64_t now_ms) {
  // The order of the two conditions matters: budget is spent only when no resend request is
  // outstanding.
  if (!coordinator.plan_reask_pending && consume_injection_budget(coordinator, now_ms)) {
    coordinator.plan_reask_pending = true;
    return PlanReask{format_block_reask(++coordinator.message_sequence, kTeamPlanInfo, error)};
  }
  const std::string reason = team_protocol_error_text(error);
  add_digest_line(coordinator, fmt::format("Team degraded to single-agent mode: team-plan unusable: {}.", reason));
  coordinator.degraded = true;
  return PlanDegraded{reason};
}

PlanIntakeOutcome take_team_plan(TeamCoordinator& coordinator, std::string_view reply, std::int64_t now_ms) {
  if (coordinator.degraded) return NoPlan{};
  auto plan = parse_team_plan(reply);
  if (!plan) {
    if (plan.error().kind != TeamProtocolError::Kind::kNoBlock) {
      return reask_or_degrade_plan(coordinator, plan.error(), now_ms);
    }
    // A reply without a plan block is ordinary conversation, unless a resend was requested; then
    // it counts as the second failure.
    if (!coordinator.plan_reask_pending) return NoPlan{};
    add_digest_line(coordinator,
                    "Team degraded to single-agent mode: lead did not provide a usable team-plan after re-ask.");
    coordinator.degraded = true;
    return PlanDegraded{"no team-plan block after re-ask"};
  }
  for (const PlanTask& task : plan->tasks) {
    if (find_team_task(coordinator, task.id) != nullptr) {
      return reask_or_degrade_plan(
          coordinator, team_schema_error(fmt::format("task id {} already exists on the board", task.id)), now_ms);
    }
  }
  auto waves = layer_plan_waves(plan->tasks);
  if (!waves) {
    return reask_or_degrade_plan(coordinator, team_schema_error("dependsOn cycle among " + joined_ids(waves.error())),
                                 now_ms);
  }
  // New waves follow the highest one on the board. With waves 0 to 2 there, the base is 3 and the
  // plan's wave 1 becomes 4; an empty board gives 0.
  std::uint64_t base_wave = 0;
  for (const TeamTask& task : coordinator.tasks) base_wave = std::max(base_wave, task.wave_index + 1);
  std::map<std::string_view, std::uint64_t> wave_of;
  for (std::size_t wave = 0; wave < waves->size(); ++wave) {
    for (const std::string& id : (*waves)[wave]) wave_of.try_emplace(id, wave);
  }
  for (PlanTask& planned : plan->tasks) {
    TeamTask task;
    // Must come before the label line, which moves planned.id away. The map's keys view the
    // strings in `waves`, so that move leaves them intact.
    task.wave_index = base_wave + wave_of.at(planned.id);
    task.label = std::move(planned.id);
    task.title = std::move(planned.title);
    task.goal = std::move(planned.goal);
    task.files = std::move(planned.files);
    task.depends_on = std::move(planned.depends_on);
    coordinator.tasks.push_back(std::move(task));
  }
  coordinator.plan_reask_pending = false;
  return PlanAccepted{.tasks = plan->tasks.size(), .waves = waves->size()};
}

}  // namespace qz::team
