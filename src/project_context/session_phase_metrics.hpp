#pragma once
// What each session did in its current turn (the files it read, edited,
// touched or planned, the context phases it asked for, its events in
// order) and the one evaluation when the turn ends: a post-turn refresh of
// the paths it touched, the exploration before its first edit, a missed
// phase call when it edited without asking for the impact or verification
// phase, the reads its delivered citations spared, and its totals written
// to the scope's store. Best effort throughout: nothing fails the agent's
// work. The table holds at most 64 sessions (the smallest id goes first)
// and every list 512 entries; its lock is held for the recording only.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz::project_context {

class ContextManager;

inline constexpr std::size_t kPhaseMetricSessions = 64;
inline constexpr std::size_t kPhaseMetricListLimit = 512;

struct SessionPhaseMetrics {
  std::string session_id = {};
  std::vector<std::string> reads = {};
  std::vector<std::string> edits = {};
  std::vector<std::string> touched = {};
  std::vector<std::string> planned = {};
  std::vector<std::string> phases = {};
  std::vector<std::pair<std::string, std::uint64_t>> event_log = {};  // name, Unix milliseconds
  std::optional<std::string> outcome = {};                            // "completed", "interrupted"
  bool evaluated = false;
};

// Edits, touched, reads, planned, each path once, first-seen order.
[[nodiscard]] std::vector<std::string> union_path_lists(const SessionPhaseMetrics& metrics);

// Appends each item, redacted and made workspace-relative, unless it does
// not normalise, is held already, or the list is full.
void add_metric_paths(std::vector<std::string>& list, const std::vector<std::string>& items);

class SessionPhaseTable {
 public:
  // Records one event at `now_ms`; false for an unknown event name. A turn
  // end returns, once per turn, the copy to evaluate in `to_evaluate`.
  bool record(std::string_view session_id, std::string_view event, const std::vector<std::string>& items,
              std::uint64_t now_ms, std::optional<SessionPhaseMetrics>& to_evaluate);
  // Readies the session's record for a turn that starts streaming: a new
  // session gets a fresh record, one whose turn ended a fresh one in its
  // place; a record of a turn still running stays.
  void begin(std::string_view session_id);
  [[nodiscard]] std::optional<SessionPhaseMetrics> find(std::string_view session_id) const;
  void drop(std::string_view session_id);

 private:
  // The session's record, a fresh one inserted (after the 64-session bound
  // made room) when it has none. Called under the lock.
  SessionPhaseMetrics& entry_for(std::string_view session_id);

  mutable std::mutex mutex_;
  std::map<std::string, SessionPhaseMetrics, std::less<>> sessions_;
};

// Readies the session's record as SessionPhaseTable::begin does; false, and
// nothing done, when the session id is blank or the engine is off.
bool begin_session_phase_metrics(ContextManager& manager, std::string_view session_id);

// Runs the part of an evaluation that reads files and writes the store;
// unset, it runs in place.
using TurnFileWork = std::function<void(std::function<void()>)>;

// Records the event for the session and runs the turn-end evaluation when
// it ends a turn; false when the engine is off, the session id blank or
// the event unknown. An absolute path counts only inside the session's bound
// workspace root, as the path relative to it.
bool record_session_phase_metrics(ContextManager& manager, std::string_view session_id, std::string_view event,
                                  const std::vector<std::string>& items, const TurnFileWork& file_work = {});

// The evaluation of one ended turn (a copy of its record). The job, the
// counters and the taking of the delivered citations happen in place; the
// avoided reads (file sizes) and the store write through `file_work`.
void evaluate_turn_end(ContextManager& manager, const SessionPhaseMetrics& turn, const TurnFileWork& file_work = {});

}  // namespace qz::project_context
