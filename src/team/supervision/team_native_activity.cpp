/*
 * Books one decoded activity event against a run in three stages. The child's ledger rows are
 * written first, under the run's admission lock; what they say about the child (new, still active)
 * then decides the in-memory changes, made under the registry's run lock; metrics, the interrupt
 * and the hand-over of the batch come last, with both locks released. The admission lock is taken
 * before the run lock. The run lock is dropped between stages, so the run is looked up again each
 * time and a run that has left the registry ends the work.
 */
#include "team/supervision/team_native_activity.hpp"

#include <fmt/format.h>

#include "core/ids/ids.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "core/white_space.hpp"
#include "storage/records/team_runs.hpp"
#include "team/admission/team_admission_fence.hpp"
#include "team/admission/team_quiescence.hpp"
#include "team/economics/team_capacity.hpp"
#include "team/members/team_event_readers.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_turns.hpp"
#include "team/supervision/team_watchdogs.hpp"

namespace qz::team {

namespace {

constexpr std::string_view kActivityLog = "quillarbor_lib::commands::team";

bool is_sub_agent_event(std::string_view type) {
  return type == "subagent_started" || type == "subagent_progress" || type == "subagent_complete";
}

// These types are judged by whether the session has an active root turn; sub-agent events are
// judged by their ledger row instead.
bool is_root_tool_event(std::string_view type) { return type == "tool_progress" || type == "tool_use_start"; }

// A missing key and a value of another type both read as absent, so a malformed optional field
// does not cost the whole event.
std::optional<std::string> text_of(const json::Value& event, std::string_view key) {
  const json::Value* field = event.find(key);
  if (field == nullptr || !field->is_string()) return std::nullopt;
  return *field->as_string();
}

// What the task learnt of the child so far.
struct ChildFlags {
  // Stays true after the child has ended: it is what closes admission later, even for a child
  // whose row was finished in the same pass.
  bool is_new = false;
  // Gates the progress update, the finishing write and the slot; cleared once the end has been
  // attempted, so the row is not finished twice.
  bool active = false;
};

// Moves the child's active row to its end; false when the store failed
// (already logged with `what`).
boost::asio::awaitable<void> finish_child(const TeamMemberEvents& events, const std::string& run_id,
                                          const std::string& session_id, const NativeActivity& activity,
                                          std::string status, std::string_view what) {
  // Dereferences the child id without a test, so callers must have checked it; both call sites do.
  // The values are copied because the job runs on the database side while this coroutine is
  // suspended.
  auto finish = [run_id, session_id, child = *activity.child_id, status, model = activity.model,
                 tokens = activity.token_count](storage::Database& db) {
    return team::finish_native_child_turn(db, run_id, session_id, child, status, model, tokens,
                                             time::unix_millis());
  };
  if (auto finished = co_await on_team_database(events.database(), std::move(finish)); !finished) {
    QZ_LOG_WARN(kActivityLog, "[team {}] could not {} native child {}: {}", run_id, what, *activity.child_id,
                finished.error());
  }
}

// The written paths relative to the run's workspace: the live run's, else
// its stored row's (the base is empty when neither names one).
boost::asio::awaitable<std::vector<std::string>> claimable_paths(const TeamMemberEvents& events,
                                                                 const std::string& run_id,
                                                                 const std::vector<std::string>& written) {
  std::vector<std::string> paths;
  // Most of the work is skipped for events that wrote nothing: neither the run lock nor the
  // database is touched.
  if (written.empty()) co_return paths;
  std::string workspace;
  if (events.registry != nullptr) {
    // The lock lives only inside this block, so the database read below does not hold up other
    // users of the runs.
    auto runs = co_await events.registry->runs.lock();
    if (auto found = runs->find(run_id); found != runs->end()) workspace = found->second.coordinator.workspace_path;
  }
  if (workspace.empty()) {
    auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
    auto row = co_await on_team_database(events.database(), std::move(read));
    // A failed read and a missing row are treated alike: the base stays empty and the paths are
    // still passed on, one result for each written path.
    if (row && *row) workspace = (*row)->workspace_path;
  }
  for (const std::string& path : written) paths.push_back(workspace_relative_path(workspace, path));
  co_return paths;
}

}  // namespace

std::optional<NativeActivity> read_native_activity(const json::Value& event) {
  auto type = text_of(event, "type");
  if (!type) return std::nullopt;
  NativeActivity activity;
  activity.type = std::move(*type);
  activity.child_id = text_of(event, "tool_use_id");
  activity.model = text_of(event, "model");
  if (const json::Value* tokens = event.find("token_count"); tokens != nullptr) {
    // A value that does not read as an unsigned number leaves the count unset, not zero, so it is
    // not passed on as a reported figure.
    if (auto count = tokens->as_u64()) activity.token_count = *count;
  }
  // Other event types keep the default status, which nothing reads for them.
  if (activity.type == "subagent_complete") activity.completion_status = classify_native_child_status(event);
  activity.written_paths = read_edited_paths(event);
  return activity;
}

// Takes its strings and the activity by value because they must survive the suspensions; the
// events context is a reference and has to outlive the coroutine. The registry is dereferenced at
// once, so it must be set.
boost::asio::awaitable<void> attribute_native_activity(const TeamMemberEvents& events, std::string run_id,
                                                       std::string session_id, NativeActivity activity) {
  TeamRegistry& registry = *events.registry;
  storage::Database& database = events.database();
  // Held in an optional so that it can be given back before the slow tail of the function; an
  // early return releases it through the destructor.
  std::optional<TeamKeyedLocks::Guard> attribution(co_await registry.admission_locks.lock(run_id));
  const bool sub_agent = is_sub_agent_event(activity.type);
  // Until the ledger says otherwise, a sub-agent event is of a new child.
  ChildFlags child{.is_new = sub_agent, .active = sub_agent};
  const std::optional<std::string>& child_id = activity.child_id;
  // A sub-agent event without an id has no row to write and keeps its initial flags, so it still
  // counts as a new child and closes admission below.
  if (sub_agent && child_id) {
    auto attribute = [run_id, session_id, child = *child_id, model = activity.model](storage::Database& db) {
      std::optional<std::string_view> named;
      // A blank model name is stored as none. The view points into the job's own copy of the
      // model, which lives as long as the call.
      if (model && !is_blank(*model)) named = *model;
      return team::attribute_native_child_turn(db, "tt-" + ids::new_uuid_v4(), run_id, session_id, child, named,
                                                  time::unix_millis());
    };
    if (auto attributed = co_await on_team_database(database, std::move(attribute))) {
      child = {.is_new = attributed->inserted, .active = attributed->active};
    } else {
      // The flags keep their initial values here, so a child that could not be looked up is
      // handled as new and active: for a started event that means a slot request and a closed
      // fence.
      QZ_LOG_ERROR(kActivityLog, "[team {}] could not attribute native child {}: {}", run_id, *child_id,
                   attributed.error());
    }
  }
  // A child first seen through a progress event passes here too: its row was inserted just above
  // and now takes the reported tokens.
  if (child_id && child.active && activity.type == "subagent_progress") {
    auto update = [run_id, session_id, child = *child_id, model = activity.model,
                   tokens = activity.token_count](storage::Database& db) {
      return team::update_native_child_turn(db, run_id, session_id, child, model, tokens);
    };
    if (auto updated = co_await on_team_database(database, std::move(update)); !updated) {
      QZ_LOG_WARN(kActivityLog, "[team {}] could not update native child {}: {}", run_id, *child_id, updated.error());
    }
  }
  if (activity.type == "subagent_complete") {
    if (child_id && child.active) {
      co_await finish_child(events, run_id, session_id, activity, activity.completion_status, "finish");
    }
    // Cleared even when there was no id or the store failed, so the idle check below does not try
    // to end the same child again as interrupted.
    child.active = false;
  }
  // An idle member runs no sub-agent: a child still active was left behind.
  if (child_id && child.active && co_await member_proves_idle(events, session_id)) {
    // For example, a started event for an unknown child of an idle member inserts a row, ends it
    // here as interrupted and takes no slot, yet still closes admission because the child was new.
    co_await finish_child(events, run_id, session_id, activity, "interrupted", "reconcile buffered");
    child.active = false;
  }
  const std::vector<std::string> paths = co_await claimable_paths(events, run_id, activity.written_paths);

  if (is_root_tool_event(activity.type)) {
    bool admitted = false;
    {
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      if (found == runs->end()) co_return;
      // Copied out so that the run lock is not held while the member is asked whether it is idle.
      admitted = found->second.runtime.active_root_turns.contains(session_id);
    }
    // Tools of a turn that has ended, reported late.
    if (!admitted && co_await member_proves_idle(events, session_id)) co_return;
  }

  TeamChangeBatch batch;
  std::optional<std::string_view> reason;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return;
    TeamRunState& run = found->second;
    if (child.is_new) {
      // The turn is looked up again because it may have been admitted or settled since the first
      // check. A new child takes precedence as the reason.
      reason = kUnexpectedNativeChild;
    } else if (is_root_tool_event(activity.type) && !run.runtime.active_root_turns.contains(session_id)) {
      reason = kUnadmittedRootTurn;
    }
    if (child_id) {
      if ((activity.type == "subagent_started" || activity.type == "subagent_progress") && child.is_new &&
          child.active) {
        admit_native_child_slot(run.runtime, session_id, *child_id);
      } else if (activity.type == "subagent_complete") {
        // Release does not depend on the child's flags, so a completion frees the slot whatever
        // the ledger answered.
        release_native_child_slot(run.runtime, session_id, *child_id);
      }
    }
    const std::int64_t now = time::unix_millis();
    for (TeamMember& member : run.coordinator.members) {
      if (member.session_id != session_id) continue;
      member.last_activity_ms = now;
      member.last_item_activity_ms = now;
    }
    for (const std::string& path : paths) batch.append(record_ownership_violation(run, session_id, path, now));
    if (reason) {
      // Runs with the run lock still held, which keeps the run reference valid across the
      // suspension.
      auto fenced = co_await close_team_admission(database, run_id, run, false);
      if (fenced) {
        batch.append(team_violation_batch(session_id, *reason, fenced->cancellation_epoch));
      } else {
        // When the fence cannot be stored the run is still closed in memory and the member is
        // still interrupted, but no violation batch is added, as there is no stored epoch to put
        // in it.
        close_admission_locally(run);
        QZ_LOG_ERROR(kActivityLog, "[team {}] could not persist {} fence: {}", run_id, *reason, fenced.error());
      }
    }
  }
  // Given back before the metrics refresh and the interrupt, so other admissions for this run do
  // not wait for either.
  attribution.reset();
  if (sub_agent) (void)co_await refresh_team_runtime_metrics(registry, database, run_id);
  if (reason && events.live_agents != nullptr) {
    const std::vector<std::string> member{session_id};
    co_await interrupt_team_members(*events.live_agents, run_id, member, events.interrupt_limit);
  }
  // Called even when the batch is empty; ownership violations and a fence are what can fill it.
  events.hand_on(run_id, std::move(batch));
}

}  // namespace qz::team
