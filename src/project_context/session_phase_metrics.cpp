/*
 * Collects per-session events into a bounded, locked table and evaluates a turn once when its end
 * is recorded. An event is classified by name, its paths are made relative to the session's bound
 * root, and the table files them; a turn end hands back a copy of the record. The evaluation works
 * on that copy after the table's lock is released: it queues a refresh job, updates counters and
 * takes the delivered citations, then passes the file checks and the store write to the caller's
 * runner or runs them in place. The session must be bound to a scope for the job and the store
 * write to happen.
 */
#include "project_context/session_phase_metrics.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>

#include "core/log/log.hpp"
#include "core/unicode_case.hpp"
#include "core/white_space.hpp"
#include "project_context/compiler/candidate_retrieval.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/session_telemetry_store.hpp"
#include "utils/redaction.hpp"

namespace qz::project_context {
namespace {

// `kNoted` events carry no paths into the record: they appear in the event log only, where they
// still count as activity before the first edit.
enum class EventKind : std::uint8_t { kRead, kEdit, kPlan, kTouched, kNoted, kTurnComplete, kTurnInterrupted, kPhase };

struct ClassifiedEvent {
  EventKind kind;
  std::string name;
  std::string phase = {};
};

// Case and surrounding blanks do not matter: ` Phase:Impact ` becomes `phase:impact` with the
// phase `impact`. `write` shares the kind of `edit` but keeps its own name, which is why the
// search for the first edit tests both. A phase outside the four listed is rejected like an
// unknown event.
std::optional<ClassifiedEvent> classify_event(std::string_view event) {
  std::string name = to_ascii_lower(trim_white_space(event));
  if (name == "read") return ClassifiedEvent{EventKind::kRead, name};
  if (name == "edit" || name == "write") return ClassifiedEvent{EventKind::kEdit, name};
  if (name == "plan") return ClassifiedEvent{EventKind::kPlan, name};
  if (name == "touched") return ClassifiedEvent{EventKind::kTouched, name};
  if (name == "activity" || name == "citation" || name == "fingerprint" || name == "verification") {
    return ClassifiedEvent{EventKind::kNoted, name};
  }
  if (name == "turn_complete") return ClassifiedEvent{EventKind::kTurnComplete, name};
  if (name == "turn_interrupted") return ClassifiedEvent{EventKind::kTurnInterrupted, name};
  constexpr std::string_view kPhasePrefix = "phase:";
  if (name.starts_with(kPhasePrefix)) {
    const std::string phase = name.substr(kPhasePrefix.size());
    if (phase == "plan" || phase == "lookup" || phase == "impact" || phase == "verification") {
      return ClassifiedEvent{EventKind::kPhase, name, phase};
    }
  }
  return std::nullopt;
}

std::uint64_t unix_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Compares with the room left before adding, so the sum stops at the maximum instead of wrapping:
// with a sum two below UINT64_MAX, adding 5 gives UINT64_MAX.
std::uint64_t saturating_sum(std::initializer_list<std::uint64_t> values) {
  std::uint64_t sum = 0;
  for (const auto value : values) sum = value > UINT64_MAX - sum ? UINT64_MAX : sum + value;
  return sum;
}

bool is_absolute_form(std::string_view item) {
  const std::string_view trimmed = trim_white_space(item);
  return !trimmed.empty() && (trimmed.front() == '/' || trimmed.front() == '\\');
}

// Agents name the files of their tools absolutely. Such a path inside the
// session's bound workspace root becomes relative to it; one outside it, or
// any absolute path of a session without a binding, is no workspace path and
// is left out.
std::vector<std::string> relative_to_bound_root(ContextManager& manager, std::string_view session_id,
                                                const std::vector<std::string>& items) {
  // Without an absolute path there is nothing to convert, and the binding lookup with its lock is
  // spared.
  if (std::none_of(items.begin(), items.end(), is_absolute_form)) return items;
  const auto binding = manager.session_scopes.find(session_id);
  std::vector<std::string> relative;
  relative.reserve(items.size());
  for (const auto& item : items) {
    if (!is_absolute_form(item)) {
      relative.push_back(item);
    } else if (binding) {
      auto inside = workspace_relative_path(binding->workspace_root, trim_white_space(item));
      if (inside) relative.push_back(std::move(*inside));
    }
  }
  return relative;
}

}  // namespace

// The order of the lists decides the order of the result: edits {a}, touched {b, a} and reads {c}
// give {a, b, c}. Each path is looked up linearly, which the 512-entry bound on each list keeps
// affordable.
std::vector<std::string> union_path_lists(const SessionPhaseMetrics& metrics) {
  std::vector<std::string> paths;
  for (const auto* list : {&metrics.edits, &metrics.touched, &metrics.reads, &metrics.planned}) {
    for (const auto& path : *list) {
      if (!holds(paths, path)) paths.push_back(path);
    }
  }
  return paths;
}

// The limit is tested before each item, so a long batch fills the list and the rest is dropped.
// Redaction comes before normalising, and the duplicate test uses the normalised form, so that two
// spellings with the same normal form take one entry.
void add_metric_paths(std::vector<std::string>& list, const std::vector<std::string>& items) {
  for (const auto& item : items) {
    if (list.size() >= kPhaseMetricListLimit) return;
    auto path = normalize_relative_path(utils::redact_secrets_in_text(item));
    if (path && !holds(list, *path)) list.push_back(std::move(*path));
  }
}

// The name is classified before the lock is taken and before a record is looked up, so an unknown
// event neither creates a session nor evicts one. A second turn end without other events between
// stays on the ended record: it may change the outcome and add touched paths, but `evaluated`
// keeps it from being handed out again.
bool SessionPhaseTable::record(std::string_view session_id, std::string_view event,
                               const std::vector<std::string>& items, std::uint64_t now_ms,
                               std::optional<SessionPhaseMetrics>& to_evaluate) {
  const auto classified = classify_event(event);
  if (!classified) return false;
  const bool turn_end = classified->kind == EventKind::kTurnComplete || classified->kind == EventKind::kTurnInterrupted;
  std::lock_guard lock(mutex_);
  SessionPhaseMetrics& record = entry_for(session_id);
  // The first event after a turn ended opens the next turn.
  if (record.outcome && !turn_end) record = SessionPhaseMetrics{.session_id = std::string(session_id)};
  if (classified->kind == EventKind::kPhase && record.phases.size() < kPhaseMetricListLimit) {
    record.phases.push_back(classified->phase);
  }
  // Once the log is full, later events are no longer logged, but their paths still go into the
  // lists below. The order of this log is what the evaluation uses to find the first edit.
  if (record.event_log.size() < kPhaseMetricListLimit) record.event_log.emplace_back(classified->name, now_ms);
  switch (classified->kind) {
    case EventKind::kRead:
      add_metric_paths(record.reads, items);
      break;
    case EventKind::kEdit:
      add_metric_paths(record.edits, items);
      break;
    case EventKind::kPlan:
      add_metric_paths(record.planned, items);
      break;
    case EventKind::kTouched:
      add_metric_paths(record.touched, items);
      break;
    case EventKind::kTurnComplete:
    case EventKind::kTurnInterrupted:
      record.outcome = classified->kind == EventKind::kTurnComplete ? "completed" : "interrupted";
      add_metric_paths(record.touched, items);
      break;
    case EventKind::kNoted:
    case EventKind::kPhase:
      break;
  }
  // The copy is made after the end event's own items were added to `touched`, so the evaluation
  // sees them too.
  if (turn_end && !record.evaluated) {
    record.evaluated = true;
    to_evaluate = record;
  }
  return true;
}

// Eviction happens before the insert, so the new session cannot remove itself, even if its id
// sorts first. The evicted record is lost even when its turn is still running. The returned
// reference is valid only while the caller keeps the lock, since another call may erase or replace
// the record.
SessionPhaseMetrics& SessionPhaseTable::entry_for(std::string_view session_id) {
  auto found = sessions_.find(session_id);
  if (found == sessions_.end()) {
    // The smallest id (byte-wise) makes room for a new session.
    if (sessions_.size() >= kPhaseMetricSessions) sessions_.erase(sessions_.begin());
    found =
        sessions_.emplace(std::string(session_id), SessionPhaseMetrics{.session_id = std::string(session_id)}).first;
  }
  return found->second;
}

void SessionPhaseTable::begin(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  SessionPhaseMetrics& record = entry_for(session_id);
  if (record.outcome) record = SessionPhaseMetrics{.session_id = std::string(session_id)};
}

// Returns a copy, which the caller can read without the lock while the record goes on changing.
std::optional<SessionPhaseMetrics> SessionPhaseTable::find(std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  const auto found = sessions_.find(session_id);
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

void SessionPhaseTable::drop(std::string_view session_id) {
  std::lock_guard lock(mutex_);
  if (const auto found = sessions_.find(session_id); found != sessions_.end()) sessions_.erase(found);
}

bool begin_session_phase_metrics(ContextManager& manager, std::string_view session_id) {
  if (is_blank(session_id) || !manager.current_context_config().enabled) return false;
  manager.session_phases.begin(session_id);
  return true;
}

// Paths are converted before the table is entered and the evaluation starts after `record` has
// returned, so the binding lookup, the job queue and file access do not run under the table's
// lock.
bool record_session_phase_metrics(ContextManager& manager, std::string_view session_id, std::string_view event,
                                  const std::vector<std::string>& items, const TurnFileWork& file_work) {
  if (is_blank(session_id) || !manager.current_context_config().enabled) return false;
  std::optional<SessionPhaseMetrics> to_evaluate;
  const auto paths = relative_to_bound_root(manager, session_id, items);
  if (!manager.session_phases.record(session_id, event, paths, unix_now_ms(), to_evaluate)) return false;
  if (to_evaluate) evaluate_turn_end(manager, *to_evaluate, file_work);
  return true;
}

namespace {

void credit_reads_and_persist(ContextManager& manager, const SessionPhaseMetrics& turn,
                              const SessionScopeBinding& binding, const std::vector<PacketCitation>& delivered);

}  // namespace

void evaluate_turn_end(ContextManager& manager, const SessionPhaseMetrics& turn, const TurnFileWork& file_work) {
  const std::string& session = turn.session_id;
  const auto binding = manager.session_scopes.find(session);
  // Nothing is queued once the manager is cancelled; the counters below are still updated.
  if (binding && !manager.cancel.is_cancelled()) {
    // No path recorded: the job covers the whole workspace.
    (void)manager.jobs.push(
        new_context_job(TriggerReason::kPostTurn, binding->workspace_key, union_path_lists(turn), JobClock::now()));
  }

  // Only a turn with an edit in its log reports exploration. The log read, plan, edit notes two
  // events before the edit, one of them a read, and then passes on the time of the edit and that
  // of the turn's first event. If the edit comes first, no earlier event is noted and both times
  // are equal.
  const auto first_edit = std::find_if(turn.event_log.begin(), turn.event_log.end(), [](const auto& entry) {
    return entry.first == "edit" || entry.first == "write";
  });
  if (first_edit != turn.event_log.end()) {
    for (auto entry = turn.event_log.begin(); entry != first_edit; ++entry) {
      manager.metrics.note_pre_edit_event(session, entry->first == "read");
    }
    manager.metrics.note_first_edit(session, first_edit->second, turn.event_log.front().second);
  }

  const bool edited = !turn.edits.empty();
  // Asking only for the `plan` or `lookup` phase does not prevent the count; either `impact` or
  // `verification` does.
  if (edited && !holds(turn.phases, "impact") && !holds(turn.phases, "verification")) {
    manager.metrics.add_counter("missed_phase_calls", 1);
  }

  // Taken before the binding test, so the citations of an unbound session are taken as well and
  // then dropped.
  std::vector<PacketCitation> delivered = manager.deliveries.take_uncounted_citations(session);
  if (!binding) return;
  // `turn` and the binding are copied because `file_work` may run this after the caller's objects
  // are gone. The manager is held by reference and must outlive the work.
  auto work = [&manager, turn, bound = *binding, delivered = std::move(delivered)] {
    credit_reads_and_persist(manager, turn, bound, delivered);
  };
  if (file_work) {
    file_work(std::move(work));
  } else {
    work();
  }
}

namespace {

// A cited file the agent did not read this turn, when it exists and is not
// empty, is a read the packet spared it (only in a turn with an edit).
void credit_reads_and_persist(ContextManager& manager, const SessionPhaseMetrics& turn,
                              const SessionScopeBinding& binding, const std::vector<PacketCitation>& delivered) {
  const std::string& session = turn.session_id;
  if (!turn.edits.empty()) {
    std::set<std::string, std::less<>> handled;
    for (const auto& citation : delivered) {
      if (citation.path.empty() || holds(turn.reads, citation.path)) continue;
      // Several citations of one file count once: citing a.cpp twice and b.cpp once, with b.cpp
      // read, leaves one candidate, a.cpp.
      if (!handled.insert(citation.path).second) continue;
      std::error_code error;
      const auto size =
          std::filesystem::file_size(std::filesystem::path(binding.workspace_root) / citation.path, error);
      if (!error && size > 0) manager.metrics.note_avoided_read(session);
    }
  }

  // Read after the loop above, so that the credits just noted come before the snapshot. Without
  // counters or a store for the scope, nothing is written.
  const auto counters = manager.metrics.session_metrics_snapshot(session);
  if (!counters) return;
  const auto store = manager.lookup_scope_entry(binding.project_key, binding.workspace_key);
  if (!store) return;
  // Fields not named here keep their defaults. The total is built from the three token counts
  // above it, for example 1200 + 300 + 500 = 2000.
  const SessionMetrics totals{
      .session_id = session,
      .foreground_injected_tokens = counters->foreground_added_tokens,
      .phase_tool_tokens = counters->phase_tool_tokens,
      .llm_maintenance_tokens = counters->llm_maintenance_tokens,
      .total_project_context_tokens = saturating_sum(
          {counters->foreground_added_tokens, counters->phase_tool_tokens, counters->llm_maintenance_tokens}),
      .file_reads_before_first_edit = counters->file_reads_before_first_edit,
      .tool_calls_before_first_edit = counters->tool_calls_before_first_edit,
      .estimated_avoided_reads = counters->estimated_avoided_reads,
      .phase_tool_calls = counters->phase_queries,
      .reports_accepted = counters->reports_accepted,
      .reports_discarded = counters->reports_discarded,
      .observed_citation_uses = counters->observed_citation_uses,
      .time_to_first_edit_ms = counters->time_to_first_edit_ms};
  if (auto written = write_session_metrics(*store, binding.project_key, binding.workspace_key, totals);
      !written.has_value()) {
    QZ_LOG_DEBUG(kManagerLogTarget, "project context session metrics persistence failed for {}: {}", session,
                 written.error().display());
  }
}

}  // namespace

}  // namespace qz::project_context
