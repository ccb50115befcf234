/*
 * Turns the text a member gathered during a turn into changes to the coordinator and a batch of
 * writes, events and messages. A worker's text is parsed as a report and settles its task; the
 * lead's text is read as a verdict or as a plan, depending on whether a verification is pending.
 * Nothing here locks or does I/O, so the caller must hold the run exclusively for the whole call.
 * The order matters: the reply comes first because it frees members and claims, then queued
 * corrections, then assignment, and last the digest to the lead. Re-asks and corrections draw on
 * the same injection budget.
 */
#include "team/supervision/team_reply_intake.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/utf8.hpp"
#include "team/economics/team_injection_budget.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/supervision/team_verdict.hpp"
#include "team/waves/team_assignment_step.hpp"
#include "team/waves/team_plan_intake.hpp"
#include "utils/redaction.hpp"

namespace qz::team {

namespace {

// The first `count` code points of `text`; an ill-formed byte counts as one.
std::string first_code_points(std::string_view text, std::size_t count) {
  // Counts in bytes while the loop counts code points. For "aé" and a count of 2 it goes 0, 1, 3,
  // so the cut never splits the two-byte letter.
  std::size_t end = 0;
  for (std::size_t taken = 0; end < text.size() && taken < count; ++taken) {
    // The minimum of one guarantees progress on a byte that starts no valid sequence; without it
    // the loop would spend its count standing still.
    end += std::max<std::size_t>(1, utf8_sequence_length(text, end));
  }
  return std::string(text.substr(0, std::min(end, text.size())));
}

// Leaves the pending re-ask flag as it is, so another unusable report leads straight back here
// without a new prompt.
ReportUncoordinated give_up(TeamCoordinator& coordinator, TeamMember& member, std::string line) {
  member.uncoordinated = true;
  add_digest_line(coordinator, std::move(line));
  return {};
}

// Flattens the paths of the requests in their order, keeping duplicates: requests for [a, b] and
// [c] give "a, b, c".
std::string requested_paths(const TeamReport& report) {
  std::vector<std::string> paths;
  for (const ReportRequest& request : report.requests) {
    paths.insert(paths.end(), request.paths.begin(), request.paths.end());
  }
  if (paths.empty()) return "(unspecified)";
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) out += (i == 0 ? "" : ", ") + paths[i];
  return out;
}

// Exactly one alternative applies. A re-ask or a degraded plan asks for no task write; another
// outcome leaves the batch untouched.
void record_plan_outcome(const PlanIntakeOutcome& outcome, const std::string& lead, TeamChangeBatch& batch) {
  if (const auto* accepted = std::get_if<PlanAccepted>(&outcome)) {
    // The new board is durable before anything is assigned from it.
    batch.add_unique(PersistTasks{});
    batch.add_event("plan_parsed", lead,
                    fmt::format("{{\"tasks\":{},\"waves\":{}}}", accepted->tasks, accepted->waves));
    batch.changed = true;
  } else if (const auto* reask = std::get_if<PlanReask>(&outcome)) {
    batch.add_event("plan_reask", lead, "{}");
    batch.add_message(lead, reask->text, "reask");
    batch.changed = true;
  } else if (const auto* degraded = std::get_if<PlanDegraded>(&outcome)) {
    // The reason is redacted before it is encoded, so the stored and emitted event carries the
    // redacted text only.
    batch.add_event("degraded", lead,
                    "{\"reason\":" + json_string_literal(utils::redact_secrets_in_text(degraded->reason)) + "}");
    batch.changed = true;
  }
}

// The pending verification alone decides how the text is read: while one is set, a plan sent by
// the lead is parsed as a verdict and refused if it does not parse.
void take_lead_reply(TeamRunState& run, const std::string& lead, const std::string& text, std::int64_t now_ms,
                     TeamChangeBatch& batch) {
  TeamCoordinator& coordinator = run.coordinator;
  if (!coordinator.pending_verification) {
    record_plan_outcome(take_team_plan(coordinator, text, now_ms), lead, batch);
    return;
  }
  auto verdict = parse_team_verification(text);
  if (verdict) {
    batch.append(apply_verification_report(run, *verdict, false, now_ms));
    return;
  }
  // Copied because the refusal gets the whole run to change, while the expected fingerprint, wave
  // and re-ask state must be those from before the call.
  const PendingVerification pending = *coordinator.pending_verification;
  TeamChangeBatch refusal =
      reject_verification_report(run, ExpectedVerdict{pending.fingerprint, pending.wave, pending.reasked},
                                 verdict.error(), now_ms);
  // The lead is named as actor on the first event of the refusal; later events keep the actor they
  // came with.
  for (TeamStoreChange& change : refusal.changes) {
    if (auto* event = std::get_if<TeamEventChange>(&change)) {
      event->actor_session_id = lead;
      break;
    }
  }
  batch.append(std::move(refusal));
}

}  // namespace

void return_member_to_idle(TeamCoordinator& coordinator, std::string_view session_id) {
  TeamMember* member = find_team_member(coordinator, session_id);
  if (member == nullptr) return;
  // A draining member stays draining, so finishing a task does not make it look available again.
  // Its task and violation count are cleared all the same.
  if (member->status != TeamMemberStatus::kDraining) member->status = TeamMemberStatus::kIdle;
  member->current_task.reset();
  member->violations_on_current = 0;
}

ReportIntakeOutcome take_team_report(TeamCoordinator& coordinator, std::string_view session_id,
                                     const Result<TeamReport, TeamProtocolError>& parsed, std::int64_t now_ms) {
  TeamMember* member = find_team_member(coordinator, session_id);
  if (member == nullptr || member->role != TeamRole::kWorker) return ReportIgnored{};
  // Counts as activity even when the report turns out to be unusable.
  member->last_activity_ms = now_ms;
  if (!parsed) {
    // The flag is tested first, so a second bad report does not spend budget. The first one gets a
    // re-ask if the budget allows it; a second in a row, or a refused budget, ends in giving up.
    if (!member->report_reask_pending && consume_injection_budget(coordinator, now_ms)) {
      member->report_reask_pending = true;
      return ReportReask{format_block_reask(++coordinator.message_sequence, "team-report", parsed.error())};
    }
    return give_up(coordinator, *member,
                   fmt::format("{} is ignoring the team protocol (no usable report) — observing only.", member->name));
  }
  const TeamReport& report = *parsed;
  TeamTask* task = find_team_task(coordinator, report.task_id);
  // Applies only to the task's own assignee; a report from another member falls through to the
  // digest line below. With the task at generation 3, a report for generation 2 is stale and the
  // re-ask names both. It shares the flag with unreadable reports, so one of each in a row also
  // ends in giving up.
  if (task != nullptr && task->assigned == session_id && task->assignment_generation != report.assignment_generation) {
    if (!member->report_reask_pending && consume_injection_budget(coordinator, now_ms)) {
      member->report_reask_pending = true;
      return ReportReask{format_stale_assignment(++coordinator.message_sequence, report.assignment_generation,
                                                 report.task_id, task->assignment_generation)};
    }
    return give_up(
        coordinator, *member,
        fmt::format("{} repeated a stale report for {} (generation {}, expected {}) — ignored.", member->name,
                    report.task_id, report.assignment_generation, task->assignment_generation));
  }
  // A readable report that is not stale earns a fresh re-ask later, even if the task it names is
  // unknown.
  member->report_reask_pending = false;
  ReportOutcome outcome;
  if (task == nullptr || task->assigned != session_id) {
    add_digest_line(
        coordinator,
        task == nullptr
            ? fmt::format("{} reported on unknown task {} — ignored.", member->name, report.task_id)
            : fmt::format("{} reported on {}, which is not assigned to it — ignored.", member->name, report.task_id));
    // The outcome has no task and no status here, which the event payload shows as two nulls.
    outcome.notify_lead = true;
    return outcome;
  }
  const std::string summary =
      report.summary.empty() ? "(no summary)" : first_code_points(report.summary, kReportSummaryCodePoints);
  const std::string name = member->name;
  // The board's own label, not the spelling used in the report.
  outcome.task = task->label;
  switch (report.status) {
    case ReportStatus::kProgress:
      // The member keeps its task and the summary is not stored: progress changes the status and
      // nothing else.
      task->status = TeamTaskStatus::kInProgress;
      outcome.new_status = TeamTaskStatus::kInProgress;
      break;
    case ReportStatus::kBlocked:
    // The member is freed, but the task keeps its assignee and its claims; only a finished task
    // gives its claims up here.
    case ReportStatus::kNeedPaths:
      task->status = TeamTaskStatus::kBlocked;
      task->summary = summary;
      return_member_to_idle(coordinator, session_id);
      add_digest_line(coordinator, report.status == ReportStatus::kBlocked
                                       ? fmt::format("{} BLOCKED by {}: {}", task->label, name, summary)
                                       : fmt::format("{} needs paths outside its claim ({}) — {}: {}", task->label,
                                                     requested_paths(report), name, summary));
      outcome.notify_lead = true;
      outcome.new_status = TeamTaskStatus::kBlocked;
      break;
    // The task's status is left alone and no new status is set, so the event carries a null status
    // while the lead is still told.
    case ReportStatus::kQuestion:
      add_digest_line(coordinator, fmt::format("Question from {} on {}: {}", name, task->label, summary));
      outcome.notify_lead = true;
      break;
    case ReportStatus::kDone: {
      // A worker's word does not complete a task: it waits for the verification of its wave.
      task->status = TeamTaskStatus::kAwaitingVerification;
      task->summary = summary;
      const std::string label = task->label;
      outcome.released_claims = take_team_claims_for_task(coordinator.claims, label);
      std::vector<std::string>& completed = coordinator.completed_paths[std::string(session_id)];
      // Records the files listed on the board, not those the worker mentions, and skips ones
      // already present, so a repeated task does not grow the list.
      for (const std::string& file : task->files) {
        if (std::ranges::find(completed, file) == completed.end()) completed.push_back(file);
      }
      return_member_to_idle(coordinator, session_id);
      outcome.new_status = TeamTaskStatus::kAwaitingVerification;
      break;
    }
  }
  return outcome;
}

// Called once for a finished turn. An unknown session returns an empty batch and does not run the
// assignment step.
TeamChangeBatch take_member_reply(TeamRunState& run, std::string_view session_id, std::int64_t now_ms) {
  TeamCoordinator& coordinator = run.coordinator;
  TeamChangeBatch batch;
  TeamMember* member = find_team_member(coordinator, session_id);
  if (member == nullptr) return batch;
  const std::string session(session_id);
  const TeamRole role = member->role;
  // The member's slot is the settlement's to give back, before this
  // intake, once the member proved idle.
  member->last_activity_ms = now_ms;

  bool notify_lead = false;
  if (auto text = coordinator.member_texts.find(session_id); text != coordinator.member_texts.end()) {
    const std::string reply = std::move(text->second);
    // The text is moved out and erased before it is parsed, so a later call cannot take the same
    // reply twice.
    coordinator.member_texts.erase(text);
    if (role == TeamRole::kWorker) {
      // The outcome only describes what changed in memory; the branches below translate it into
      // stored changes, events and messages.
      const auto outcome = take_team_report(coordinator, session_id, parse_team_report(reply), now_ms);
      if (const auto* reask = std::get_if<ReportReask>(&outcome)) {
        batch.add_event("report_reask", session, "{}");
        batch.add_message(session, reask->text, "reask");
      } else if (std::holds_alternative<ReportUncoordinated>(outcome)) {
        batch.add_event("uncoordinated", session, "{}");
      } else if (const auto* processed = std::get_if<ReportOutcome>(&outcome)) {
        batch.add_unique(PersistTasks{});
        for (const TeamClaim& claim : processed->released_claims) batch.add_unique(ReleaseTaskClaims{claim.task_id});
        // A question on task T3 gives {"task":"T3","status":null}.
        batch.add_event(
            "report_received", session,
            fmt::format("{{\"task\":{},\"status\":{}}}",
                        processed->task ? json_string_literal(*processed->task) : "null",
                        processed->new_status ? json_string_literal(team_task_status_event_text(*processed->new_status))
                                              : "null"));
        notify_lead = processed->notify_lead;
      }
      if (!std::holds_alternative<ReportIgnored>(outcome)) batch.changed = true;
    } else {
      take_lead_reply(run, session, reply, now_ms, batch);
    }
  }

  if (auto queued = coordinator.member_notices.find(session_id); queued != coordinator.member_notices.end()) {
    // Taken out of the map first and put back below if the budget refuses, so the notes wait for
    // the member's next finished turn and are not lost.
    std::vector<std::string> notes = std::move(queued->second);
    coordinator.member_notices.erase(queued);
    if (!notes.empty()) {
      if (consume_injection_budget(coordinator, now_ms)) {
        // The sequence number is drawn only once the budget has agreed, so a refused correction
        // uses none up. The queued notes go out as one message, one per line.
        const std::uint64_t sequence = ++coordinator.message_sequence;
        std::string text = format_team_header(sequence, kTeamSender, "conflict");
        for (const std::string& note : notes) text += "\n" + note;
        batch.add_event("ownership_correction", session, fmt::format("{{\"notes\":{}}}", notes.size()));
        batch.add_message(session, std::move(text), "ownership_correction");
      } else {
        coordinator.member_notices[session] = std::move(notes);
      }
    }
  }

  // Runs even when the member left no text, since a turn's end may have freed someone. It must
  // follow the report intake, which releases the claims a waiting task may need.
  assign_team_task(run, batch, now_ms);
  // Set only by a worker's report. Digest lines added without it stay with the coordinator for a
  // later digest.
  if (notify_lead) deliver_team_digest(run, batch, now_ms);
  return batch;
}

}  // namespace qz::team
