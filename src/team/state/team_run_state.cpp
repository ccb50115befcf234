/*
 * Supplies the fixed spellings of the Team enums and the small searches and edits that work on a
 * coordinator. Lookups scan its vectors in order and hand back pointers into them, or null when
 * nothing matches. The note helpers serve undelivered digests: one splits a digest back into
 * lines, another puts notes ahead of those already pending. Nothing here locks or waits.
 */
#include "team/state/team_run_state.hpp"

#include <algorithm>

namespace qz::team {

// Folds only A to Z, so "T1" equals "t1" while other bytes must match exactly; labels of different
// length are never equal.
bool team_labels_equal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view team_member_status_text(TeamMemberStatus status) {
  switch (status) {
    case TeamMemberStatus::kSpawning:
      return "spawning";
    case TeamMemberStatus::kIdle:
      return "idle";
    case TeamMemberStatus::kWorking:
      return "working";
    case TeamMemberStatus::kDraining:
      return "draining";
    case TeamMemberStatus::kCrashed:
      return "crashed";
    case TeamMemberStatus::kClosed:
      return "closed";
  }
  // Reached only by a value outside the enum. Without a `default`, compilers can warn when a new
  // enumerator has no case.
  return "";
}

std::string_view team_task_status_text(TeamTaskStatus status) {
  switch (status) {
    case TeamTaskStatus::kTodo:
      return "todo";
    case TeamTaskStatus::kAssigned:
      return "assigned";
    case TeamTaskStatus::kInProgress:
      return "in_progress";
    case TeamTaskStatus::kAwaitingVerification:
      return "awaiting_verification";
    case TeamTaskStatus::kDone:
      return "done";
    case TeamTaskStatus::kBlocked:
      return "blocked";
    case TeamTaskStatus::kStalled:
      return "stalled";
    case TeamTaskStatus::kFailed:
      return "failed";
  }
  return "";
}

// Only the two statuses whose board text has an underscore need a case here; a new one spelled
// that way must be added too.
std::string_view team_task_status_event_text(TeamTaskStatus status) {
  switch (status) {
    case TeamTaskStatus::kInProgress:
      return "inprogress";
    case TeamTaskStatus::kAwaitingVerification:
      return "awaitingverification";
    default:
      return team_task_status_text(status);
  }
}

std::string_view team_run_phase_text(TeamRunPhase phase) {
  switch (phase) {
    case TeamRunPhase::kPlanning:
      return "planning";
    case TeamRunPhase::kDispatching:
      return "dispatching";
    case TeamRunPhase::kExecuting:
      return "executing";
    case TeamRunPhase::kQuiescing:
      return "quiescing";
    case TeamRunPhase::kVerifying:
      return "verifying";
    case TeamRunPhase::kIntegrating:
      return "integrating";
    case TeamRunPhase::kQuotaPaused:
      return "quota_paused";
    case TeamRunPhase::kCancelling:
      return "cancelling";
    case TeamRunPhase::kCompleted:
      return "completed";
    case TeamRunPhase::kFailed:
      return "failed";
  }
  return "";
}

std::string_view team_cancellation_text(TeamCancellationState state) {
  switch (state) {
    case TeamCancellationState::kActive:
      return "active";
    case TeamCancellationState::kRequested:
      return "requested";
    case TeamCancellationState::kAwaitingQuiescence:
      return "awaiting_quiescence";
    case TeamCancellationState::kQuiescent:
      return "quiescent";
  }
  return "";
}

// The pointer refers into `tasks`, so adding or removing tasks can invalidate it.
TeamTask* find_team_task(TeamCoordinator& coordinator, std::string_view label) {
  auto found = std::ranges::find_if(coordinator.tasks,
                                    [&](const TeamTask& task) { return team_labels_equal(task.label, label); });
  return found == coordinator.tasks.end() ? nullptr : &*found;
}

// Session ids are compared byte for byte, unlike task labels; the pointer lasts only until
// `members` is next resized.
TeamMember* find_team_member(TeamCoordinator& coordinator, std::string_view session_id) {
  auto found = std::ranges::find(coordinator.members, session_id, &TeamMember::session_id);
  return found == coordinator.members.end() ? nullptr : &*found;
}

std::optional<std::uint64_t> current_team_wave(const TeamCoordinator& coordinator) {
  std::optional<std::uint64_t> wave;
  for (const TeamTask& task : coordinator.tasks) {
    if (task.status != TeamTaskStatus::kDone && (!wave || task.wave_index < *wave)) wave = task.wave_index;
  }
  return wave;
}

// An unknown session id is ignored silently, so callers get no sign that nothing changed.
void set_member_status(TeamCoordinator& coordinator, std::string_view session_id, TeamMemberStatus status) {
  if (TeamMember* member = find_team_member(coordinator, session_id)) member->status = status;
}

// The comparison is exact and covers the whole list, so a repeated line keeps its first position.
void add_digest_line(TeamCoordinator& coordinator, std::string line) {
  if (std::ranges::find(coordinator.digest_lines, line) == coordinator.digest_lines.end()) {
    coordinator.digest_lines.push_back(std::move(line));
  }
}

void requeue_pending_notes(TeamCoordinator& coordinator, std::vector<std::string> notes) {
  std::vector<std::string> merged;
  // List order decides which copy stays: notes [a, b] with pending [b, c] give [a, b, c].
  // Duplicates inside either list collapse as well.
  for (std::vector<std::string>* list : {&notes, &coordinator.pending_notes}) {
    for (std::string& note : *list) {
      if (std::ranges::find(merged, note) == merged.end()) merged.push_back(std::move(note));
    }
  }
  coordinator.pending_notes = std::move(merged);
}

// "Done\r\nDecide: go" gives just "Done". An empty digest gives one empty line, and a closing
// newline adds an empty last line.
std::vector<std::string> digest_note_lines(std::string_view digest) {
  std::vector<std::string> lines;
  while (true) {
    const auto end = digest.find('\n');
    std::string_view line = digest.substr(0, end);
    // A carriage return is removed only when a newline followed it; on an unterminated last line
    // it stays as text.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The prefix is tested on every line, so a "Decide:" line in the middle is dropped as well.
    if (!line.starts_with("Decide:")) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    digest.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace qz::team
