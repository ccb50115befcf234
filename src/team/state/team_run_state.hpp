#pragma once
// The in-memory model of one live Team run: its coordinator (members, the
// task board, file claims, the injection budget and message buffers) and
// its runtime figures. Every read and write happens under the registry's
// lock and runs to completion without waiting; durable effects are
// described in change batches, never performed here.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "team/state/team_path_claims.hpp"
#include "team/store/team_state_records.hpp"

namespace qz::team {

// Declaration order is the order used in comparisons.
enum class TeamMemberStatus { kSpawning, kIdle, kWorking, kDraining, kCrashed, kClosed };
enum class TeamTaskStatus { kTodo, kAssigned, kInProgress, kAwaitingVerification, kDone, kBlocked, kStalled, kFailed };
enum class TeamRole { kLead, kWorker };
enum class TeamOwnershipMode { kAdvisory, kStrict };
enum class TeamRunPhase {
  kPlanning,
  kDispatching,
  kExecuting,
  kQuiescing,
  kVerifying,
  kIntegrating,
  kQuotaPaused,
  kCancelling,
  kCompleted,
  kFailed
};
enum class TeamCancellationState { kActive, kRequested, kAwaitingQuiescence, kQuiescent };
// Why automation is paused; only a user pause may be lifted by unpausing, a
// quota pause waits for its budget to be reopened.
enum class TeamPauseReason : std::uint8_t {
  kNone = 0,
  kUser = 1,
  kQuota = 2,
  kWaveBlocked = 3,
  kVerificationPending = 4,
  kVerificationBlocked = 9,
};
// How injections reach members: injected model turns, or the message bus
// that is reserved and not served yet.
enum class TeamMessagingPort : std::uint8_t { kInjectedTurns = 0, kMcpBus = 1 };

[[nodiscard]] std::string_view team_member_status_text(TeamMemberStatus status);
// The board's spelling ("in_progress", "awaiting_verification").
[[nodiscard]] std::string_view team_task_status_text(TeamTaskStatus status);
// The event payload's spelling, without separators ("inprogress", "awaitingverification").
[[nodiscard]] std::string_view team_task_status_event_text(TeamTaskStatus status);
[[nodiscard]] std::string_view team_run_phase_text(TeamRunPhase phase);
[[nodiscard]] std::string_view team_cancellation_text(TeamCancellationState state);

struct TeamMember {
  std::string session_id;
  std::string name;
  std::uint32_t slot = 0;
  TeamRole role = TeamRole::kWorker;
  TeamMemberStatus status = TeamMemberStatus::kSpawning;
  std::optional<std::string> current_task;  // the label of the task it holds
  std::uint32_t violations_on_current = 0;
  bool uncoordinated = false;
  // A corrected report was asked for and no usable one on the current
  // assignment has arrived since.
  bool report_reask_pending = false;
  std::int64_t last_activity_ms = 0;
  std::int64_t last_item_activity_ms = 0;

  [[nodiscard]] bool live() const {
    return status != TeamMemberStatus::kCrashed && status != TeamMemberStatus::kClosed;
  }
  [[nodiscard]] bool busy() const {
    return role == TeamRole::kWorker &&
           (status == TeamMemberStatus::kWorking || status == TeamMemberStatus::kDraining) && current_task.has_value();
  }
};

struct TeamTask {
  std::string label;  // compared ASCII case-insensitively wherever a task is looked up
  std::string title;
  std::string goal;
  std::vector<std::string> files;
  std::vector<std::string> depends_on;
  std::optional<std::string> assigned;
  std::optional<std::string> summary;
  std::uint64_t wave_index = 0;  // 0-based; texts show it 1-based
  // Raised on every new assignment; a report must echo it.
  std::uint64_t assignment_generation = 0;
  std::int64_t nudge_window_start_ms = 0;
  std::uint32_t nudge_count = 0;
  TeamTaskStatus status = TeamTaskStatus::kTodo;
};

struct PendingVerification {
  std::string fingerprint;
  std::uint64_t wave = 0;
  bool reasked = false;
};

struct TeamCoordinator {
  std::string run_id;
  std::string lead_session_id;
  // The shared working tree; members' writes are judged relative to it.
  std::string workspace_path;
  std::vector<TeamMember> members;  // lead and workers, in snapshot order
  std::vector<TeamTask> tasks;      // the board, in board order
  std::vector<TeamClaim> claims;    // in claim order; changed only through team_path_claims
  std::deque<std::int64_t> delivery_times;  // injected sends counted against the budget, oldest first
  std::uint32_t cap_per_hour = 30;
  bool breaker_tripped = false;
  std::vector<std::string> digest_lines;
  std::uint64_t delivery_attempts = 0;
  std::uint64_t delivery_successes = 0;
  std::uint64_t delivery_failures = 0;
  std::uint64_t delivery_latency_total_ms = 0;
  std::uint64_t message_sequence = 0;
  std::uint64_t worker_limit = 0;
  TeamOwnershipMode mode = TeamOwnershipMode::kStrict;
  bool paused = false;
  TeamPauseReason pause_reason = TeamPauseReason::kNone;
  TeamMessagingPort port = TeamMessagingPort::kInjectedTurns;
  bool degraded = false;
  bool plan_reask_pending = false;
  std::vector<std::string> pending_notes;
  std::optional<PendingVerification> pending_verification;
  // Per member session: the paths of the tasks it completed, each once, in
  // the order first added (assignment affinity).
  std::map<std::string, std::vector<std::string>, std::less<>> completed_paths;
  // Per member session: the final reply text of its last turn, taken by the
  // reply intake.
  std::map<std::string, std::string, std::less<>> member_texts;
  // Per member session: ownership corrections waiting to be sent to it.
  std::map<std::string, std::vector<std::string>, std::less<>> member_notices;
};

struct TeamMemberUsage {
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t reasoning_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t observed_turns = 0;
  std::optional<bool> fast_mode;
};

struct TeamRuntimeState {
  std::optional<double> account_used_percent;
  std::optional<double> account_credit_balance;
  std::string lead_session_id;
  std::deque<std::pair<std::int64_t, double>> quota_samples;
  std::deque<std::pair<std::int64_t, std::uint64_t>> token_samples;
  std::string adaptive_reason;
  std::set<std::string, std::less<>> active_root_turns;
  std::set<std::pair<std::string, std::string>> active_native_children;
  std::map<std::string, TeamMemberUsage, std::less<>> member_usage;
  std::map<std::string, double, std::less<>> account_quota;
  std::uint64_t cancellation_epoch = 0;
  std::uint64_t model_turn_cap = 5;
  std::uint64_t requested_multiplier = 5;
  std::uint64_t worker_parallelism_limit = 4;
  std::uint64_t recommended_multiplier = 5;
  std::uint64_t evidence_max_multiplier = 5;
  bool adaptive_enabled = true;
  // Set by every admission fence, also one the database did not take, so
  // this process admits nothing more whatever the control row says.
  bool admission_closed = false;
  TeamCancellationState cancellation = TeamCancellationState::kActive;
  TeamRunPhase phase = TeamRunPhase::kPlanning;
  TeamEconomicsStatus economics;
};

struct TeamRunState {
  TeamRuntimeState runtime;
  // The last wave whose checkpoint was taken; a second admission of it,
  // queued while the first was checkpointing, takes none.
  std::optional<std::uint64_t> checkpointed_wave;
  std::optional<std::uint64_t> admitted_wave;
  std::optional<std::uint64_t> verification_wave;
  TeamCoordinator coordinator;
};

// Counters of a run never wrap: they stop at the largest value.
[[nodiscard]] inline std::uint64_t saturating_count_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Task labels compare ignoring ASCII letter case.
[[nodiscard]] bool team_labels_equal(std::string_view a, std::string_view b);
// The first task whose label equals `label` ignoring ASCII case, in board order.
[[nodiscard]] TeamTask* find_team_task(TeamCoordinator& coordinator, std::string_view label);
[[nodiscard]] TeamMember* find_team_member(TeamCoordinator& coordinator, std::string_view session_id);
// The lowest wave among tasks not done; absent when there are none.
[[nodiscard]] std::optional<std::uint64_t> current_team_wave(const TeamCoordinator& coordinator);
void set_member_status(TeamCoordinator& coordinator, std::string_view session_id, TeamMemberStatus status);
// Adds a line for the lead's next digest unless the same line is already waiting.
void add_digest_line(TeamCoordinator& coordinator, std::string line);
// Puts `notes` ahead of the notes already pending for the lead; a note
// already earlier in the list is not kept twice.
void requeue_pending_notes(TeamCoordinator& coordinator, std::vector<std::string> notes);
// The lines of a status digest without their line endings, less the closing
// "Decide:" line: what goes back to the lead when the digest was not delivered.
[[nodiscard]] std::vector<std::string> digest_note_lines(std::string_view digest);

}  // namespace qz::team
