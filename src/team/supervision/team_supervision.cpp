/*
 * Carries out a batch for one run: wave admission and verification first, then the stored changes
 * and their events, then the prompts one by one, and last the published state. Changes are
 * recorded before a prompt leaves, so a member is not asked to act on something that has not yet
 * been offered to the store. The run lock is held in short scopes and dropped around slow work, so
 * each scope looks the run up again and copes with its absence. A delivery holds the member's
 * prompt lock and, inside it, the run's admission lock. Failed deliveries undo their own effects
 * and may leave a follow-up batch, which is run through the same steps.
 */
#include "team/supervision/team_supervision.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_members.hpp"
#include "team/admission/team_turn_admission.hpp"
#include "team/economics/team_economic_refresh.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/economics/team_usage_announcement.hpp"
#include "team/members/team_message_counter.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_metrics.hpp"
#include "team/store/team_tasks.hpp"
#include "team/store/team_verification.hpp"
#include "team/supervision/team_reply_intake.hpp"
#include "team/supervision/team_wave_verification.hpp"
#include "team/waves/team_assignment_step.hpp"
#include "team/waves/team_batch_recording.hpp"
#include "team/waves/team_wave_checkpoint.hpp"
#include "team/waves/team_wave_steps.hpp"

namespace qz::team {

namespace {

constexpr std::string_view kSupervisionLog = "quillarbor_lib::commands::team";
// The store takes signed numbers; a larger wave is held at the maximum, where a plain cast would
// turn it negative.
std::int64_t capped_wave(std::uint64_t wave) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(wave, std::numeric_limits<std::int64_t>::max()));
}

std::string_view port_name(TeamMessagingPort port) {
  return port == TeamMessagingPort::kMcpBus ? "mcp_bus" : "injected_turns";
}

// Stores one event and emits it; the store's refusal is dropped.
boost::asio::awaitable<void> store_and_emit_event(const shell::ApplicationHandle& app, storage::Database& database,
                                                  std::string run_id, std::string kind,
                                                  std::optional<std::string> actor, std::string payload) {
  // One timestamp serves both the stored row and the emitted event, so the two can be matched.
  const std::int64_t now = time::unix_millis();
  auto insert = [run_id, kind, actor, payload, now](storage::Database& db) {
    return storage::insert_team_event(db, {"te-" + ids::new_uuid_v4(), run_id, now, kind, actor, payload});
  };
  (void)co_await on_team_database(database, std::move(insert));
  // Emitted whether or not the insert succeeded. The job captured copies, so these values are
  // still intact here.
  emit_team_event(app, run_id, now, kind, actor, payload);
}

boost::asio::awaitable<void> publish_team_state(const shell::ApplicationHandle& app, TeamRegistry& registry,
                                                const std::string& run_id) {
  auto snapshot = co_await snapshot_live_team_run(registry, run_id);
  // A run without a snapshot publishes nothing, and listeners keep the last state they received.
  if (snapshot) app.emit_json("team:state", json::encode_text(*snapshot));
}

// What a delivery needs to know of the run before it starts.
struct DeliveryContext {
  // The member's task as it stood before the send; a rollback uses this label and not whatever the
  // member holds by then.
  std::optional<std::string> assignment_task;
  // Set for both verification kinds while one is pending; its wave and fingerprint identify the
  // reservation to settle.
  std::optional<PendingVerification> verification;
};

// One verification prompt delivered: the run's verification count, then its
// metrics read again; bookkeeping whose failure is only logged.
boost::asio::awaitable<void> count_verifier_dispatch(TeamRegistry& registry, storage::Database& database,
                                                     const std::string& run_id) {
  auto count = [run_id](storage::Database& db) {
    return team::record_team_verification_metric(db, run_id, "run", time::unix_millis());
  };
  auto counted = co_await on_team_database(database, std::move(count));
  if (!counted) {
    QZ_LOG_WARN(kSupervisionLog, "[team {}] could not count verifier dispatch: {}", run_id, counted.error());
    // Without a new count there is nothing for the metrics to pick up, so the refresh is skipped.
    co_return;
  }
  auto refreshed = co_await refresh_team_runtime_metrics(registry, database, run_id);
  if (!refreshed) {
    QZ_LOG_WARN(kSupervisionLog, "[team {}] could not refresh verifier metrics: {}", run_id, refreshed.error());
  }
}

bool is_verification_kind(std::string_view kind) { return kind == "verification" || kind == "verification_reask"; }

// A failed assignment goes back to the board: the task is waiting again
// and the member is free, unless the coordinator moved on already (the task
// started, or went to someone else). Answers whether claims were released:
// only then is there anything to write.
bool undo_assignment(TeamRunState& run, std::string_view session_id, std::string_view task_label) {
  TeamCoordinator& coordinator = run.coordinator;
  TeamMember* member = find_team_member(coordinator, session_id);
  TeamTask* task = find_team_task(coordinator, task_label);
  // Each condition guards against undoing newer state: the member must still hold this task, the
  // task must still name this member, and it must not have moved past assigned.
  if (member == nullptr || task == nullptr || !member->current_task ||
      !team_labels_equal(*member->current_task, task_label) || task->assigned != session_id ||
      task->status != TeamTaskStatus::kAssigned) {
    return false;
  }
  task->status = TeamTaskStatus::kTodo;
  task->assigned.reset();
  const bool released = !take_team_claims_for_task(coordinator.claims, task->label).empty();
  return_member_to_idle(coordinator, session_id);
  return released;
}

boost::asio::awaitable<void> roll_back_assignment(const shell::ApplicationHandle& app, storage::Database& database,
                                                  TeamRegistry& registry, const std::string& run_id,
                                                  const std::string& session_id, const std::string& task,
                                                  const std::string& reason) {
  // Carried out of the lock's scope so that the writes and events below run without holding the
  // run lock.
  bool released = false;
  {
    auto runs = co_await registry.runs.lock();
    if (auto found = runs->find(run_id); found != runs->end()) {
      released = undo_assignment(found->second, session_id, task);
    }
  }
  if (!released) co_return;
  TeamChangeBatch writes;
  // The three changes mirror what was just undone in memory: the claims, the member's status and
  // the board.
  writes.changes.emplace_back(ReleaseTaskClaims{task});
  writes.changes.emplace_back(SetMemberStatus{session_id, "idle", false});
  writes.changes.emplace_back(PersistTasks{});
  (void)co_await record_team_batch(registry, database, run_id, std::move(writes));
  co_await publish_team_state(app, registry, run_id);
  co_await store_and_emit_event(
      app, database, run_id, "assignment_delivery_rolled_back", session_id,
      fmt::format("{{\"task\":{},\"reason\":{}}}", json_string_literal(task), json_string_literal(reason)));
}

// One injection: admitted as a model turn, handed to the member, settled.
boost::asio::awaitable<void> dispatch_team_prompt(const shell::ApplicationHandle& app, TeamSessionTables tables,
                                                  TeamRegistry& registry, const std::string& run_id,
                                                  TeamMessagingPort port, TeamMemberMessage message,
                                                  TeamChangeBatch& follow_up, const TeamSupervisionLimits& limits) {
  // Refers into the message, which the coroutine owns by value, so it stays valid across the
  // suspensions.
  const std::string& session_id = message.session_id;
  const std::string kind(message.kind);
  DeliveryContext context;
  // Read before the send because the coordinator may move on during it. Other kinds need nothing
  // from the run and do not take the lock.
  if (kind == "assignment" || is_verification_kind(kind)) {
    auto runs = co_await registry.runs.lock();
    if (auto found = runs->find(run_id); found != runs->end()) {
      if (kind == "assignment") {
        if (TeamMember* member = find_team_member(found->second.coordinator, session_id)) {
          context.assignment_task = member->current_task;
        }
      } else {
        context.verification = found->second.coordinator.pending_verification;
      }
    }
  }

  // Each path below assigns this: lock timeout, refused admission, unavailable port or the
  // delivery's own result.
  Result<void, std::string> delivered;
  std::uint64_t latency_ms = 0;
  {
    // Serialises prompts to one session. The wait is bounded, and running out of time counts as a
    // failed delivery.
    auto prompt_lock = co_await registry.prompt_locks.lock_for(session_id, limits.prompt_lock);
    if (!prompt_lock) {
      delivered = fail(fmt::format("Timed out waiting for Team prompt lock for {}", session_id));
    } else {
      // The same lock that the booking of native activity takes, so such an event for this run is
      // not booked halfway between admission and delivery.
      auto operation = co_await registry.admission_locks.lock(run_id);
      auto admitted = co_await admit_team_member_turn(registry, tables.database(), session_id, kind);
      // From here on the turn is admitted; a failure after this point has to be rolled back, while
      // one before it leaves no turn behind.
      auto binding = check_team_admission_binding(std::move(admitted), run_id);
      if (!binding) {
        delivered = fail(std::move(binding.error()));
      } else {
        // Done after admission and before the send, so a refused prompt causes no write and an
        // accepted one does not leave ahead of it.
        co_await store_team_message_counter(tables.database(), registry, run_id);
        const auto started = std::chrono::steady_clock::now();
        if (port == TeamMessagingPort::kMcpBus) {
          // Fails after the turn was admitted and so goes through the same rollback as a failed
          // injection.
          delivered = fail(std::string("Team MCP bus is reserved but not configured; use injected_turns"));
        } else {
          delivered = co_await deliver_team_prompt(tables.live_agents, session_id, message.text, limits.delivery);
        }
        const auto elapsed = std::chrono::steady_clock::now() - started;
        // Measures the hand-over alone, without the waits for the locks; it stays 0 when no send
        // was tried.
        latency_ms = static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()));
        if (!delivered) {
          // The admitted turn would otherwise remain booked for a prompt the member did not get. A
          // rollback that fails is logged and does not replace the delivery's own error.
          auto rolled_back = co_await roll_back_team_turn(registry, tables.database(), *binding, session_id);
          if (!rolled_back) {
            QZ_LOG_ERROR(kSupervisionLog, "[team {}] could not roll back turn {}: {}", run_id, binding->turn_id,
                         rolled_back.error());
          }
        }
      }
      // Also reached when admission was refused, so the reservation is released in that case too.
      if (context.verification) {
        const PendingVerification job = *context.verification;
        const bool ok = delivered.has_value();
        auto settle = [run_id, job, ok](storage::Database& db) -> Result<void> {
          // A release that fails is ignored and reported as success: the delivery error is the one
          // that is acted upon.
          if (!ok) {
            (void)team::release_team_verification_reservation(db, job.fingerprint, run_id, capped_wave(job.wave));
            return Result<void>{};
          }
          return team::mark_team_verification_dispatched(db, job.fingerprint, run_id, capped_wave(job.wave),
                                                            time::unix_millis());
        };
        auto settled = co_await on_team_database(tables.database(), std::move(settle));
        // The prompt is already with the member, so a mark that cannot be stored is logged and the
        // delivery still counts as a success. The dispatch is then left uncounted.
        if (!settled && ok) {
          QZ_LOG_ERROR(kSupervisionLog, "[team {}] could not mark verifier {} running: {}", run_id, job.fingerprint,
                       settled.error());
        } else if (ok && kind == "verification") {
          // A re-ask repeats a verification already counted.
          co_await count_verifier_dispatch(registry, tables.database(), run_id);
        }
      }
      // The operation lock goes before the prompt lock.
    }
  }

  {
    auto runs = co_await registry.runs.lock();
    if (auto found = runs->find(run_id); found != runs->end()) {
      TeamCoordinator& coordinator = found->second.coordinator;
      // Every call that finds the run counts as one attempt, including lock timeouts and refused
      // admissions, and adds one success or one failure. The counters stop at their maximum and do
      // not wrap.
      coordinator.delivery_attempts = saturating_count_add(coordinator.delivery_attempts, 1);
      if (delivered) {
        coordinator.delivery_successes = saturating_count_add(coordinator.delivery_successes, 1);
      } else {
        coordinator.delivery_failures = saturating_count_add(coordinator.delivery_failures, 1);
      }
      coordinator.delivery_latency_total_ms = saturating_count_add(coordinator.delivery_latency_total_ms, latency_ms);
    }
  }
  // Left without its closing brace so that an error can be added, for example
  // {"kind":"digest","port":"injected_turns","latencyMs":12,"bytes":340} when it succeeds.
  std::string payload = fmt::format("{{\"kind\":{},\"port\":\"{}\",\"latencyMs\":{},\"bytes\":{}", json_string_literal(kind),
                                    port_name(port), latency_ms, message.text.size());
  if (!delivered) payload += ",\"error\":" + json_string_literal(delivered.error());
  payload += "}";
  co_await store_and_emit_event(app, tables.database(), run_id, delivered ? "injection_delivered" : "injection_failed",
                                session_id, std::move(payload));
  if (delivered) co_return;

  const std::string& reason = delivered.error();
  QZ_LOG_WARN(kSupervisionLog, "[team {}] {} {} delivery to {} failed: {}", run_id, kind, port_name(port), session_id,
              reason);
  // The repair depends on the kind: an assignment goes back to the board, a verification is
  // recorded as failed, digest notes are queued again. Other kinds end with the event and the log
  // line.
  if (kind == "assignment" && context.assignment_task) {
    co_await roll_back_assignment(app, tables.database(), registry, run_id, session_id, *context.assignment_task,
                                  reason);
  }
  if (context.verification) {
    auto runs = co_await registry.runs.lock();
    if (auto found = runs->find(run_id); found != runs->end()) {
      // Goes into the caller's follow-up batch and is not applied here, since other messages of
      // the same step may still be waiting to be sent.
      follow_up.append(record_verification_delivery_failure(found->second, context.verification->wave, reason));
    }
  }
  if (kind == "digest") {
    auto runs = co_await registry.runs.lock();
    if (auto found = runs->find(run_id); found != runs->end()) {
      // The notes are recovered from the text of the message itself, so they can go out with a
      // later digest.
      requeue_pending_notes(found->second.coordinator, digest_note_lines(message.text));
    }
  }
}

}  // namespace

bool team_batch_is_empty(const TeamChangeBatch& batch) { return batch.empty(); }

// Reduces three ways of not being admitted to one error: the admission failed, it found no live
// binding, or it bound the session to another run. A member of run A that is admitted under run B
// must not receive A's prompt.
Result<TeamTurnAdmission, std::string> check_team_admission_binding(
    Result<std::optional<TeamTurnAdmission>, std::string> admitted, std::string_view run_id) {
  if (!admitted) return fail(std::move(admitted.error()));
  if (!*admitted) return fail(fmt::format("Team run {} member has no live admission binding", run_id));
  if ((*admitted)->run_id != run_id) {
    return fail(fmt::format("Team admission routed the turn to {}, expected {}", (*admitted)->run_id, run_id));
  }
  return std::move(**admitted);
}

void emit_team_event(const shell::ApplicationHandle& app, std::string_view run_id, std::int64_t at_ms,
                     std::string_view kind, const std::optional<std::string>& actor_session_id,
                     std::string_view payload) {
  // The payload travels as a string holding JSON text, not as a nested object, so a listener has
  // to parse it separately.
  json::Object event{{"runId", std::string(run_id)},
                     {"ts", at_ms},
                     {"kind", std::string(kind)},
                     {"actorSessionId", actor_session_id ? json::Value(*actor_session_id) : json::Value(nullptr)},
                     {"payload", std::string(payload)}};
  app.emit_json("team:event", json::encode_text(json::Value(std::move(event))));
}

// The batch is consumed in stages, each adding to it or taking from it. Handles and strings are
// held by value; the registry is a reference and must outlive the coroutine.
boost::asio::awaitable<void> advance_team_run(shell::ApplicationHandle app, TeamSessionTables tables,
                                              TeamRegistry& registry, std::string run_id, TeamChangeBatch batch,
                                              TeamSupervisionLimits limits) {
  if (team_batch_is_empty(batch)) co_return;

  // Taken out of the batch so that the request is handled once. The loop variable is still an
  // optional and is compared as such below.
  if (auto wave = std::exchange(batch.admit_wave, std::nullopt)) {
    // The board is written ahead of the checkpoint. The request also stays in the batch, so the
    // board is written again with whatever the admission changes.
    if (batch.persists_tasks()) {
      TeamChangeBatch board;
      board.changes.emplace_back(PersistTasks{});
      (void)co_await record_team_batch(registry, tables.database(), run_id, std::move(board));
    }
    // Runs without the run lock, which is why the run and its admitted wave are checked again
    // afterwards.
    auto checkpoint =
        co_await checkpoint_team_wave(app, tables.workspace, tables.live_agents, registry, run_id, *wave, limits.wave);
    auto runs = co_await registry.runs.lock();
    // A run that left the registry meanwhile (stopped, completed) takes
    // nothing more from this step.
    auto found = runs->find(run_id);
    if (found == runs->end()) co_return;
    // A tick that asked for the same wave while its checkpoint was being
    // taken finds it admitted already: admitting it twice would announce
    // the wave again and hand out its tasks a second time.
    // So does a second admission that waited for the first one's checkpoint.
    if (found->second.admitted_wave != wave) {
      if (checkpoint) {
        // A checkpoint that succeeds with a false value neither admits nor blocks the wave.
        if (*checkpoint) batch.append(record_wave_admitted(found->second, *wave, time::unix_millis()));
      } else {
        // Waves are counted from zero inside and from one in the log: wave 0 is reported as wave
        // 1.
        QZ_LOG_WARN(kSupervisionLog, "[team {}] wave {} blocked: {}", run_id, *wave + 1, checkpoint.error());
        batch.append(record_wave_blocked(found->second, *wave, checkpoint.error()));
      }
    }
  }

  // As with admission, the request is cleared and a changed board is written before the slow part
  // begins.
  if (auto wave = std::exchange(batch.verify_wave, std::nullopt)) {
    if (batch.persists_tasks()) {
      TeamChangeBatch board;
      board.changes.emplace_back(PersistTasks{});
      (void)co_await record_team_batch(registry, tables.database(), run_id, std::move(board));
    }
    auto verified =
        co_await verify_team_wave(tables.database(), tables.live_agents, registry, run_id, *wave, limits.wave);
    if (verified) {
      batch.append(std::move(*verified));
    } else {
      QZ_LOG_WARN(kSupervisionLog, "[team {}] verification for wave {} blocked: {}", run_id, *wave + 1,
                  verified.error());
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      if (found == runs->end()) co_return;
      // An error is recorded as the outcome of the wave, so it reaches the run's state as well as
      // the log.
      batch.append(record_verification_outcome(found->second, *wave, verified.error()));
    }
  }

  // Noted before the messages are moved out; both flags are needed again at the very end.
  const bool had_messages = !batch.messages.empty();
  const bool publish = batch.changed;
  std::vector<TeamMemberMessage> messages = std::move(batch.messages);
  std::vector<TeamStoreChange> changes = std::move(batch.changes);
  // What the deliveries hand back (a verification that could not be asked
  // for), applied once they are all done. A wave that the verification's
  // outcome asks to admit is not: admission has passed for this step, and
  // the next one the run takes asks for it again.
  TeamChangeBatch follow_up;

  if (!changes.empty()) {
    TeamChangeBatch writes;
    // Only the store changes are handed over; the messages were split off and go out after the
    // writes.
    writes.changes = std::move(changes);
    TeamBatchRecord record = co_await record_team_batch(registry, tables.database(), run_id, std::move(writes));
    // Emits what the recording returned, with the times it gave, and not the events as they were
    // requested.
    for (const RecordedTeamEvent& event : record.events) {
      emit_team_event(app, run_id, event.at_ms, event.kind, event.actor_session_id, event.payload);
    }
    if (!record.unowned_verifications.empty()) {
      auto runs = co_await registry.runs.lock();
      if (auto found = runs->find(run_id); found != runs->end()) {
        // Evidence nobody owns must not be built on: automation stops, but a
        // closed admission fence keeps the reason that closed it.
        TeamCoordinator& coordinator = found->second.coordinator;
        coordinator.paused = true;
        if (!found->second.runtime.admission_closed) coordinator.pause_reason = TeamPauseReason::kVerificationBlocked;
      }
    }
  }
  // Comes after the writes and before the deliveries. A failure is logged and does not hold the
  // prompts back.
  auto refreshed = co_await refresh_team_economics(registry, tables.database(), run_id);
  if (!refreshed) QZ_LOG_WARN(kSupervisionLog, "[team {}] could not refresh P2 economics: {}", run_id, refreshed.error());

  // The default holds if the run has gone. The port is read once, so the messages of one step
  // share it.
  TeamMessagingPort port = TeamMessagingPort::kInjectedTurns;
  {
    auto runs = co_await registry.runs.lock();
    if (auto found = runs->find(run_id); found != runs->end()) port = found->second.coordinator.port;
  }
  // One after another, in batch order: each delivery is settled before the next begins, and a
  // failed one does not stop the rest.
  for (TeamMemberMessage& message : messages) {
    co_await dispatch_team_prompt(app, tables, registry, run_id, port, std::move(message), follow_up, limits);
  }
  // The changed flag alone does not start another pass; there must be a wave request, a message or
  // something to store.
  if (follow_up.admit_wave || follow_up.verify_wave || !follow_up.messages.empty() || !follow_up.changes.empty()) {
    // The nested pass, including its own deliveries, finishes before this one publishes, so the
    // state sent last covers both. It ends when a pass leaves no follow-up.
    co_await advance_team_run(app, tables, registry, run_id, std::move(follow_up), limits);
  }
  // Messages count as well as changes, since a delivery updates the run's delivery figures even
  // when the batch changed nothing else.
  if (publish || had_messages) {
    // The ledger takes the members' figures as the state shows them, so a
    // write that failed at the member's own event is made good here.
    (void)co_await persist_team_usage(registry, tables.database(), run_id);
    co_await publish_team_state(app, registry, run_id);
  }
}

}  // namespace qz::team
