/*
 * Turns persisted rows into the coordinator's tasks, members and claims, one row per call. Tasks
 * and members are looked up by label or session id first, so a repeated row adds no second entry:
 * a repeated task is ignored, while a repeated member has its changing fields overwritten. The
 * remaining functions are small readers that change nothing and report unusable input through
 * their return value.
 */
#include "team/restore/team_run_restore.hpp"

#include <algorithm>
#include <array>

#include "utils/path_glob.hpp"

namespace qz::team {

namespace {

// The parser accepts only statuses listed here; a new enumerator has to be added, or its persisted
// text is refused on restore.
constexpr std::array kTaskStatuses{TeamTaskStatus::kTodo,       TeamTaskStatus::kAssigned,
                                   TeamTaskStatus::kInProgress, TeamTaskStatus::kAwaitingVerification,
                                   TeamTaskStatus::kDone,       TeamTaskStatus::kBlocked,
                                   TeamTaskStatus::kStalled,    TeamTaskStatus::kFailed};

}  // namespace

// Compares against the text `team_task_status_text` gives for each status, so the spelling is
// defined in one place for both directions.
Result<TeamTaskStatus, std::string> parse_team_task_status(std::string_view text) {
  for (TeamTaskStatus status : kTaskStatuses) {
    if (team_task_status_text(status) == text) return status;
  }
  return fail("unknown persisted Team task status " + std::string(text));
}

// The first row for a label wins in full; a later one does not even update the status. The lookup
// must precede the moves, which empty `restored.label`.
void restore_team_task(TeamCoordinator& coordinator, RestoredTask restored) {
  if (find_team_task(coordinator, restored.label) != nullptr) return;
  TeamTask task;
  task.label = std::move(restored.label);
  task.title = std::move(restored.title);
  task.goal = std::move(restored.goal);
  task.files = std::move(restored.files);
  task.depends_on = std::move(restored.depends_on);
  task.wave_index = restored.wave_index;
  task.status = restored.status;
  task.assigned = std::move(restored.assigned);
  task.summary = std::move(restored.summary);
  task.assignment_generation = restored.assignment_generation;
  coordinator.tasks.push_back(std::move(task));
}

void restore_team_member(TeamCoordinator& coordinator, const std::string& session_id, const std::string& name,
                         std::uint32_t slot, TeamRole role, TeamMemberStatus status,
                         std::optional<std::string> current_task, std::int64_t at_ms) {
  if (find_team_member(coordinator, session_id) == nullptr) {
    TeamMember member;
    member.session_id = session_id;
    member.name = name;
    member.slot = slot;
    member.role = role;
    // Only a starting value: the given status replaces it below, for new and existing members
    // alike.
    member.status = role == TeamRole::kLead ? TeamMemberStatus::kIdle : TeamMemberStatus::kSpawning;
    coordinator.members.push_back(std::move(member));
    // Restoring slots 0, 2 and then 1 yields 0, 1, 2; members with equal slots keep their order of
    // arrival.
    std::stable_sort(coordinator.members.begin(), coordinator.members.end(),
                     [](const TeamMember& a, const TeamMember& b) { return a.slot < b.slot; });
  }
  // Looked up again because the insertion and the sort can move members in memory, so a pointer
  // from before would not be reliable.
  TeamMember* member = find_team_member(coordinator, session_id);
  member->status = status;
  member->current_task = std::move(current_task);
  member->last_activity_ms = at_ms;
  member->last_item_activity_ms = at_ms;
}

// The call sees only the claims, not tasks or members, so neither has to be restored first.
void restore_team_claim(TeamCoordinator& coordinator, std::string task_id, std::string session_id,
                        std::string_view glob) {
  add_team_path_claims(coordinator.claims, task_id, session_id, {std::string(glob)});
}

// Counts completed paths, not pairs: one that overlaps two of `paths` adds 1. A member with
// nothing recorded, or an empty `paths`, gives 0.
std::uint64_t count_member_path_overlap(const TeamCoordinator& coordinator, std::string_view member,
                                        const std::vector<std::string>& paths) {
  auto recorded = coordinator.completed_paths.find(member);
  if (recorded == coordinator.completed_paths.end()) return 0;
  return static_cast<std::uint64_t>(
      std::count_if(recorded->second.begin(), recorded->second.end(), [&paths](const std::string& done) {
        return std::any_of(paths.begin(), paths.end(),
                           [&done](const std::string& path) { return utils::paths_overlap(done, path); });
      }));
}

// A missing key and a value that does not read as unsigned both give no latency, which keeps them
// apart from a recorded 0.
std::optional<std::uint64_t> event_latency_ms(json::Value event) {
  const json::Value* latency = event.find("latencyMs");
  if (latency == nullptr) return std::nullopt;
  if (auto unsigned_value = latency->as_u64()) return *unsigned_value;
  return std::nullopt;
}

// "5" and "050" pass; "", "1234" and "1a" are invalid. The explicit range test keeps the check
// independent of the locale.
bool fraction_digits_invalid(std::string_view text) {
  if (text.empty() || text.size() > 3) return true;
  return !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace qz::team
