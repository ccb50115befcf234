/*
 * Rebuilds a Team run's coordinator from its stored rows in a fixed order. Tasks go in first,
 * because the active-task check, the members' task links and the claims look back at them; the
 * lead and the workers follow, then the claims, which need both. One event list, read once, feeds
 * the delivery counters and the message counter. The first failed read or refused row ends the
 * rebuild with a text, and the partly filled coordinator is dropped with the local result, so a
 * caller gets either a complete run or a reason.
 */
#include "team/restore/team_runtime_reconstruction.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/json/parse.hpp"
#include "storage/database.hpp"
#include "storage/records/session_rows.hpp"
#include "team/members/team_message_counter.hpp"
#include "team/restore/team_run_restore.hpp"
#include "team/store/team_message_sequence.hpp"
#include "team/store/team_tasks.hpp"

namespace qz::team {

namespace {

// The cap is not read from the run's row, so each rebuilt coordinator starts with this same value.
constexpr std::uint32_t kInjectedTurnsPerHour = 30;

// All or nothing: ["a","b"] gives two entries and [] an empty list, while ["a",1] and {"a":1} are
// refused with the same text. The caller adds the task's label and the name of the column.
Result<std::vector<std::string>, std::string> decode_task_list(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(parsed.error().display());
  const json::Array* items = parsed->as_array();
  if (items == nullptr) return fail(std::string("expected an array of strings"));
  std::vector<std::string> list;
  list.reserve(items->size());
  for (const json::Value& item : *items) {
    const std::string* value = item.as_string();
    if (value == nullptr) return fail(std::string("expected an array of strings"));
    list.push_back(*value);
  }
  return list;
}

// Inverts team_member_status_text by comparing its output for each listed status, so the spellings
// are kept in one place. A status missing from the list reads as unknown, and unknown text is no
// error here: the caller gets nullopt.
std::optional<TeamMemberStatus> parse_member_status(std::string_view text) {
  for (TeamMemberStatus status : {TeamMemberStatus::kSpawning, TeamMemberStatus::kIdle, TeamMemberStatus::kWorking,
                                  TeamMemberStatus::kDraining, TeamMemberStatus::kCrashed, TeamMemberStatus::kClosed}) {
    if (team_member_status_text(status) == text) return status;
  }
  return std::nullopt;
}

// A claim's task is stored as "{run}:{label}" or, by older writers, the label.
std::string_view claim_task_label(std::string_view task_id, std::string_view run_id) {
  // With run "r1", "r1:build" becomes "build", but "r10:build" stays whole because the character
  // at index 2 is '0', not ':'. The size test comes first to keep that index in range. The result
  // is a view into task_id's text and must not outlive it.
  if (task_id.size() > run_id.size() && task_id.starts_with(run_id) && task_id[run_id.size()] == ':') {
    task_id.remove_prefix(run_id.size() + 1);
  }
  return task_id;
}

// The newest row of each slot below the multiplier; of equal creation times
// the later in query order.
std::map<std::uint64_t, storage::TeamMemberRow> members_by_slot(std::vector<storage::TeamMemberRow> rows,
                                                                std::int64_t multiplier) {
  // The map is ordered by slot, and the caller relies on that: it takes the first entry as the
  // lead and walks the rest in ascending order.
  std::map<std::uint64_t, storage::TeamMemberRow> slots;
  for (storage::TeamMemberRow& row : rows) {
    // A negative slot wraps to a huge number, so the one comparison below drops it together with
    // slots that are too large. With multiplier 3, slots 0, 1 and 2 stay, while 3 and -1 go.
    const auto slot = static_cast<std::uint64_t>(row.slot);
    if (slot >= static_cast<std::uint64_t>(multiplier)) continue;
    auto held = slots.find(slot);
    if (held == slots.end()) {
      slots.emplace(slot, std::move(row));
    } else if (row.created_at >= held->second.created_at) {
      held->second = std::move(row);
    }
  }
  return slots;
}

Result<void, std::string> restore_tasks(TeamCoordinator& coordinator, std::vector<team::TeamTaskRow> rows) {
  for (team::TeamTaskRow& row : rows) {
    // Must precede the cast to an unsigned index further down, which would turn -1 into a huge
    // wave number.
    if (row.wave_index < 0) return fail("negative wave index on Team task " + row.label);
    auto files = decode_task_list(row.files_json);
    if (!files) return fail(fmt::format("invalid persisted files for Team task {}: {}", row.label, files.error()));
    auto depends_on = decode_task_list(row.depends_on_json);
    if (!depends_on) {
      return fail(fmt::format("invalid persisted dependencies for Team task {}: {}", row.label, depends_on.error()));
    }
    QZ_TRY(TeamTaskStatus status, parse_team_task_status(row.status));
    // The row's strings are moved out only here, after the last message that quotes row.label.
    restore_team_task(coordinator, RestoredTask{.label = std::move(row.label),
                                                .title = std::move(row.title),
                                                .goal = std::move(row.goal),
                                                .files = std::move(*files),
                                                .depends_on = std::move(*depends_on),
                                                .wave_index = static_cast<std::uint64_t>(row.wave_index),
                                                .status = status,
                                                .assigned = std::move(row.assigned_session_id),
                                                .summary = std::move(row.result_summary),
                                                .assignment_generation = row.assignment_generation});
  }
  return {};
}

// Needs the tasks and members to be in the coordinator already. A claim that no longer fits them
// is skipped without an error, so an outdated row cannot stop a resume.
void restore_claims(TeamCoordinator& coordinator, const std::vector<team::TeamClaimRow>& claims) {
  std::unordered_set<std::string> members;
  for (const TeamMember& member : coordinator.members) members.insert(member.session_id);
  for (const team::TeamClaimRow& claim : claims) {
    // A worker that was not brought back is no member, so its claims are left out too.
    if (!members.contains(claim.session_id)) continue;
    TeamTask* task = find_team_task(coordinator, claim_task_label(claim.task_id, coordinator.run_id));
    // A claim made under generation 2 of a task that now stands at generation 3 belongs to an
    // earlier assignment and is dropped.
    if (task == nullptr || task->assignment_generation != claim.generation) continue;
    // Passes the task's own label, not the stored id, so both stored forms end up under the same
    // key.
    restore_team_claim(coordinator, task->label, claim.session_id, claim.path_glob);
  }
}

// A delivery of 40 ms and a failure without a latency give 2 attempts, 1 success, 1 failure and a
// total of 40 ms. The counts are added to what the coordinator holds, so a second call would count
// the events twice.
void count_deliveries(TeamCoordinator& coordinator, const std::vector<storage::TeamEventRow>& events) {
  for (const storage::TeamEventRow& event : events) {
    const bool delivered = event.kind == "injection_delivered";
    if (!delivered && event.kind != "injection_failed") continue;
    std::uint64_t latency = 0;
    // A payload that cannot be parsed or has no latency adds 0 ms, but the attempt itself is still
    // counted.
    if (auto payload = json::parse(event.payload_json)) latency = event_latency_ms(std::move(*payload)).value_or(0);
    coordinator.delivery_attempts = saturating_count_add(coordinator.delivery_attempts, 1);
    if (delivered) {
      coordinator.delivery_successes = saturating_count_add(coordinator.delivery_successes, 1);
    } else {
      coordinator.delivery_failures = saturating_count_add(coordinator.delivery_failures, 1);
    }
    coordinator.delivery_latency_total_ms = saturating_count_add(coordinator.delivery_latency_total_ms, latency);
  }
}

}  // namespace

Result<TeamOwnershipMode, std::string> parse_team_ownership_mode(std::string_view text) {
  if (text == "strict") return TeamOwnershipMode::kStrict;
  if (text == "advisory") return TeamOwnershipMode::kAdvisory;
  return fail("unknown persisted Team ownership mode " + std::string(text));
}

// A failed read is an error and not "false", so a caller can tell an unregistered run from an
// unreadable one.
Result<bool, std::string> team_run_is_registered(storage::Database& database, std::string_view run_id) {
  auto events = storage::list_team_events(database, run_id);
  if (!events) return fail(events.error().display());
  return std::any_of(events->begin(), events->end(),
                     [](const storage::TeamEventRow& event) { return event.kind == "run_registered"; });
}

Result<ReconstructedTeamRun, std::string> reconstruct_team_runtime(storage::Database& database,
                                                                   const storage::TeamRunRow& run,
                                                                   std::int64_t now_ms) {
  // Comes first because members_by_slot casts the multiplier to unsigned, where a negative value
  // would become a huge limit and let nearly every slot through.
  if (run.multiplier < 1 || run.multiplier > 5) {
    return fail(fmt::format("persisted Team multiplier {} is outside 1..=5", run.multiplier));
  }
  const auto text_of = [](const auto& error) { return error.display(); };
  auto tasks = team::list_team_tasks(database, run.id);
  if (!tasks) return fail(text_of(tasks.error()));
  auto member_rows = storage::list_team_members(database, run.id);
  if (!member_rows) return fail(text_of(member_rows.error()));
  auto sessions = storage::list_session_rows(database);
  if (!sessions) return fail(text_of(sessions.error()));
  std::unordered_map<std::string, std::string> names;
  for (const storage::PersistedSession& session : *sessions) names.emplace(session.id, session.name);
  // The fallback is used only when the session has no row; a stored name is taken as it is, even
  // when empty.
  const auto name_of = [&names](const std::string& session_id, std::string fallback) {
    auto found = names.find(session_id);
    return found == names.end() ? fallback : found->second;
  };

  std::map<std::uint64_t, storage::TeamMemberRow> slots = members_by_slot(std::move(*member_rows), run.multiplier);
  if (slots.empty()) return fail(fmt::format("Team run {} has no durable lead member", run.id));
  // The lowest slot left is taken as the lead. If the lead's row is absent, a worker's row lands
  // here and the identity check below refuses it. The row is moved out before erase destroys its
  // entry.
  const storage::TeamMemberRow lead = std::move(slots.begin()->second);
  slots.erase(slots.begin());
  if (lead.session_id != run.lead_session_id || lead.role != "lead") {
    return fail(fmt::format("Team run {} has an invalid durable lead identity", run.id));
  }
  QZ_TRY(TeamOwnershipMode mode, parse_team_ownership_mode(run.mode));

  ReconstructedTeamRun rebuilt;
  TeamCoordinator& coordinator = rebuilt.coordinator;
  coordinator.run_id = run.id;
  coordinator.lead_session_id = run.lead_session_id;
  coordinator.workspace_path = run.workspace_path;
  coordinator.mode = mode;
  coordinator.cap_per_hour = kInjectedTurnsPerHour;
  QZ_TRY_VOID(restore_tasks(coordinator, std::move(*tasks)));
  // The lead comes back idle and without a task, whatever status its row holds.
  restore_team_member(coordinator, lead.session_id, name_of(lead.session_id, "Lead"), 0, TeamRole::kLead,
                      TeamMemberStatus::kIdle, std::nullopt, now_ms);

  std::unordered_map<std::string, std::string> active_tasks;
  for (const TeamTask& task : coordinator.tasks) {
    if (task.status != TeamTaskStatus::kAssigned && task.status != TeamTaskStatus::kInProgress) continue;
    if (!task.assigned) continue;
    // emplace reports false when the session is already a key, meaning a second assigned or
    // in-progress task for the same worker. A member carries one task at most, so the run is
    // refused instead of one task being picked.
    if (!active_tasks.emplace(*task.assigned, task.label).second) {
      return fail(fmt::format("Team worker {} owns multiple active durable tasks", *task.assigned));
    }
  }

  const bool interrupted = run.status == "interrupted";
  for (auto& [slot, row] : slots) {
    if (row.role != "worker") return fail(fmt::format("Team slot {} is persisted with role {}", slot, row.role));
    const std::optional<TeamMemberStatus> stored = parse_member_status(row.status);
    const bool gone = stored == TeamMemberStatus::kCrashed || stored == TeamMemberStatus::kClosed;
    // Crashed and closed workers return only when the run itself was interrupted; otherwise their
    // slot stays empty.
    if (gone && !interrupted) continue;
    auto active = active_tasks.find(row.session_id);
    const bool has_task = active != active_tasks.end();
    // A draining worker without an active task has nothing left to finish, so it stays out even in
    // an interrupted run.
    if (stored == TeamMemberStatus::kDraining && !has_task) continue;
    if (slot > std::numeric_limits<std::uint32_t>::max()) return fail(fmt::format("invalid Team worker slot {}", slot));
    // The task decides the status, not the row: a row saying "working" without an active task
    // comes back idle, and one saying "idle" with an assigned task comes back working. Only
    // draining is carried over.
    TeamMemberStatus status = TeamMemberStatus::kIdle;
    if (has_task)
      status = stored == TeamMemberStatus::kDraining ? TeamMemberStatus::kDraining : TeamMemberStatus::kWorking;
    restore_team_member(coordinator, row.session_id, name_of(row.session_id, fmt::format("Team \u00b7 W{}", slot)),
                        static_cast<std::uint32_t>(slot), TeamRole::kWorker, status,
                        has_task ? std::optional<std::string>(active->second) : std::nullopt, now_ms);
    // Moved last, since the calls above still read the row.
    rebuilt.workers.push_back(std::move(row));
  }

  auto claims = team::list_team_claims(database, run.id, true);
  if (!claims) return fail(text_of(claims.error()));
  restore_claims(coordinator, *claims);
  auto events = storage::list_team_events(database, run.id);
  if (!events) return fail(text_of(events.error()));
  count_deliveries(coordinator, *events);
  auto stored_sequence = team::read_team_message_sequence(database, run.id);
  if (!stored_sequence) return fail(text_of(stored_sequence.error()));
  coordinator.message_sequence = restored_team_message_counter(*stored_sequence, *events);

  // Both statuses halt the run, but only the quota pause records a reason; any other status leaves
  // the pause fields untouched.
  if (run.status == "draining" || run.status == "quota_paused") {
    coordinator.paused = true;
    if (run.status == "quota_paused") coordinator.pause_reason = TeamPauseReason::kQuota;
  }
  return rebuilt;
}

}  // namespace qz::team
