/*
 * Turns a member's silence and its file writes into changes to the run state, plus a batch for the
 * caller to carry out. On the stall side, a scan changes tasks and budget in place and returns
 * findings, which then become events and messages. On the ownership side, a write is looked up in
 * the claims, and one outside them raises the member's strike count, which can cost it the task.
 * Both sides leave digest lines in the coordinator and take no lock themselves.
 */
#include "team/supervision/team_watchdogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "team/economics/team_injection_budget.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/waves/team_assignment_step.hpp"

namespace qz::team {

namespace {

// A member without a current task is ruled out here, which is what lets the scan dereference
// current_task unchecked. Silence of exactly 180,000 ms already counts.
bool stall_candidate(const TeamMember& member, std::int64_t now_ms) {
  return member.role == TeamRole::kWorker && member.status == TeamMemberStatus::kWorking && !member.uncoordinated &&
         member.current_task.has_value() && now_ms - member.last_activity_ms >= kStallThresholdMs;
}

std::string_view ownership_text(TeamPathOwnership ownership) {
  switch (ownership) {
    case TeamPathOwnership::kOwned: return "owned";
    case TeamPathOwnership::kOwnedByOther: return "owned_by_other";
    case TeamPathOwnership::kUnclaimed: break;
  }
  return "unclaimed";
}

}  // namespace

std::vector<StallFinding> collect_stall_findings(TeamCoordinator& coordinator, std::int64_t now_ms) {
  std::vector<StallFinding> findings;
  for (TeamMember& member : coordinator.members) {
    if (!stall_candidate(member, now_ms)) continue;
    TeamTask* task = find_team_task(coordinator, *member.current_task);
    if (task == nullptr || task->status == TeamTaskStatus::kStalled) continue;
    bool escalates = false;
    // With nudges at 0 s and 180 s the count is 2, so continued silence at 360 s is still inside
    // the 900 s window and escalates. Once the window start is more than 900 s old, the window
    // reopens now and the count begins again.
    if (now_ms - task->nudge_window_start_ms <= kNudgeWindowMs) {
      escalates = task->nudge_count >= 2;
    } else {
      task->nudge_window_start_ms = now_ms;
      task->nudge_count = 0;
    }
    if (escalates) {
      task->status = TeamTaskStatus::kStalled;
      add_digest_line(coordinator, fmt::format("{} marked STALLED \u2014 {} unresponsive after 2 nudges.", task->label,
                                               member.name));
      findings.emplace_back(StalledTask{task->label});
      continue;
    }
    // Tested after the escalation, since marking a task stalled sends no nudge and uses no budget.
    if (coordinator.breaker_tripped) break;
    // Pruned first, so that times no longer relevant do not use up the cap. With a cap of 20,
    // twenty remaining times trip the breaker, and nothing in this scan clears it again.
    prune_injection_window(coordinator, now_ms);
    if (coordinator.delivery_times.size() >= coordinator.cap_per_hour) {
      coordinator.breaker_tripped = true;
      break;
    }
    coordinator.delivery_times.push_back(now_ms);
    const std::uint64_t sequence = ++coordinator.message_sequence;
    ++task->nudge_count;
    // Counts the nudge itself as activity, so the worker gets another full three minutes before a
    // later tick can act on it.
    member.last_activity_ms = now_ms;
    findings.emplace_back(StallNudge{member.session_id, task->label, format_progress_nudge(sequence, task->label)});
  }
  return findings;
}

TeamChangeBatch record_stall_nudges(TeamRunState& run, std::int64_t now_ms) {
  TeamChangeBatch batch;
  if (run.coordinator.paused || run.coordinator.degraded) return batch;
  for (StallFinding& finding : collect_stall_findings(run.coordinator, now_ms)) {
    if (auto* stalled = std::get_if<StalledTask>(&finding)) {
      batch.add_event("task_stalled", std::nullopt, "{\"task\":" + json_string_literal(stalled->task) + "}");
    } else {
      auto& nudge = std::get<StallNudge>(finding);
      batch.add_event("nudge", nudge.session_id, "{\"task\":" + json_string_literal(nudge.task) + "}");
      batch.add_message(nudge.session_id, std::move(nudge.text), "nudge");
    }
  }
  // Comes after the scan so that the STALLED lines added there are already in the digest, and
  // before `changed` is worked out because the digest may add to the batch too.
  deliver_team_digest(run, batch, now_ms);
  batch.changed = !batch.messages.empty() || !batch.changes.empty() || batch.admit_wave || batch.verify_wave;
  return batch;
}

TeamPathOwnership decide_path_ownership(const TeamCoordinator& coordinator, std::string_view session_id,
                                        std::string_view path) {
  const TeamPathClaimLookup found = find_team_path_claim(coordinator.claims, session_id, path);
  if (std::holds_alternative<OwnClaim>(found)) return TeamPathOwnership::kOwned;
  if (std::holds_alternative<ForeignClaim>(found)) return TeamPathOwnership::kOwnedByOther;
  return TeamPathOwnership::kUnclaimed;
}

OwnershipStrike record_ownership_strike(TeamCoordinator& coordinator, std::string_view session_id,
                                        std::string_view path) {
  OwnershipStrike strike;
  TeamMember* member = find_team_member(coordinator, session_id);
  if (member == nullptr) return strike;
  strike.strikes = ++member->violations_on_current;
  add_digest_line(coordinator, fmt::format("Ownership violation by {}: wrote {} outside its claim (strike {}).",
                                           member->name, path, strike.strikes));
  // The first strike ends here with a digest line only; the second and any later one go on to
  // drain the member.
  if (strike.strikes < 2) return strike;
  std::string suffix;
  if (member->current_task) {
    // current_task is cleared last, because the release of the claims, the board update and the
    // digest suffix all find the task through it.
    strike.released = take_team_claims_for_task(coordinator.claims, *member->current_task);
    if (TeamTask* task = find_team_task(coordinator, *member->current_task)) {
      task->status = TeamTaskStatus::kTodo;
      task->assigned.reset();
    }
    strike.returned_task = member->current_task;
    suffix = "; " + *member->current_task + " returned to the board";
  }
  member->status = TeamMemberStatus::kDraining;
  member->current_task.reset();
  add_digest_line(coordinator, fmt::format("{} auto-drained after repeated violations{}.", member->name, suffix));
  strike.drained = true;
  return strike;
}

namespace {

// The part of `path` under `base`, component by component; none when `path`
// does not lie under it.
std::optional<std::filesystem::path> remainder_under(const std::filesystem::path& base,
                                                     const std::filesystem::path& path) {
  // Empty components, such as the one a trailing slash leaves, are skipped on both sides. Base
  // /w/app/ and path /w/app/src/a.cpp give src/a.cpp, while /w/apple/a.cpp does not match. A path
  // equal to the base gives an empty remainder, not none.
  auto walked = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;
    while (walked != path.end() && walked->empty()) ++walked;
    if (walked == path.end() || *walked != part) return std::nullopt;
    ++walked;
  }
  std::filesystem::path rest;
  for (; walked != path.end(); ++walked) {
    if (!walked->empty()) rest /= *walked;
  }
  return rest;
}

}  // namespace

std::string workspace_relative_path(std::string_view workspace, std::string_view path) {
  namespace fs = std::filesystem;
  const fs::path base(workspace);
  const fs::path written(path);
  fs::path shown = written;
  if (written.is_absolute()) {
    if (auto rest = remainder_under(base, written)) {
      shown = std::move(*rest);
    } else {
      // The path may still lie inside the workspace through a symbolic link, so both sides are
      // resolved on disk. canonical needs existing paths; if either call fails, or the file really
      // is outside, the absolute path is kept.
      std::error_code base_error;
      std::error_code path_error;
      const fs::path real_base = fs::canonical(base, base_error);
      const fs::path real_path = fs::canonical(written, path_error);
      if (!base_error && !path_error) {
        if (auto real_rest = remainder_under(real_base, real_path)) shown = std::move(*real_rest);
      }
    }
  }
  std::string text = shown.generic_string();
  std::ranges::replace(text, '\\', '/');
  while (text.starts_with("./")) text.erase(0, 2);
  return text;
}

TeamChangeBatch record_ownership_violation(TeamRunState& run, std::string_view session_id, std::string_view path,
                                           std::int64_t at_ms) {
  TeamChangeBatch batch;
  TeamCoordinator& coordinator = run.coordinator;
  TeamMember* member = find_team_member(coordinator, session_id);
  if (member == nullptr || member->role != TeamRole::kWorker) return batch;
  // Set before the ownership check, so even a write outside the claims shows the worker is active
  // and holds off the stall watchdog.
  member->last_activity_ms = at_ms;
  member->last_item_activity_ms = at_ms;
  const TeamPathOwnership ownership = decide_path_ownership(coordinator, session_id, path);
  if (ownership == TeamPathOwnership::kOwned) return batch;
  const std::string id(session_id);
  OwnershipStrike strike = record_ownership_strike(coordinator, session_id, path);
  coordinator.member_notices[id].push_back(fmt::format(
      "Ownership violation: `{}` is outside your active claim. Stop writing there and report `need_paths` if the task "
      "genuinely requires it.",
      path));
  batch.changes.emplace_back(PersistTasks{});
  std::set<std::string, std::less<>> released;
  for (const TeamClaim& claim : strike.released) {
    // Several claims can belong to one task; three with the same task id give a single release.
    if (released.insert(claim.task_id).second) batch.changes.emplace_back(ReleaseTaskClaims{claim.task_id});
  }
  if (strike.drained) batch.changes.emplace_back(SetMemberStatus{id, "draining", false});
  batch.add_event("ownership_violation", id,
                  fmt::format("{{\"path\":{},\"decision\":\"{}\",\"strikes\":{},\"autoDrain\":{}}}",
                              json_string_literal(path), ownership_text(ownership), strike.strikes, strike.drained));
  batch.changed = true;
  return batch;
}

}  // namespace qz::team
