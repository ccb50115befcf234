/*
 * Brings an unfinished Team run back to work. resume_team_run takes the run's locks, has the store
 * admit the run, and then picks a path: a run still in the registry only has its occupancy and
 * metrics recovered, while one that is gone is rebuilt from the database, gets its bridges, and
 * has its workers reopened one by one. Both paths share recover_occupancy and report each worker
 * as resumed or failed. The registry lock is let go between steps, so the entry is looked up again
 * after each wait, and a missing entry ends the resume with an error.
 */
#include "team/run/team_run_resume.hpp"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agents/session_tables/codex_session_choices.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "sessions/session_core.hpp"
#include "storage/database.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "team/economics/team_economic_refresh.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/economics/team_usage.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/members/team_worker_reopen.hpp"
#include "team/restore/team_member_recovery.hpp"
#include "team/restore/team_recovery_occupancy.hpp"
#include "team/restore/team_runtime_reconstruction.hpp"
#include "team/run/team_member_roster.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_metrics.hpp"
#include "team/store/team_verification.hpp"
#include "team/supervision/team_supervision.hpp"

namespace qz::team {

namespace {

constexpr std::string_view kResumeLog = "quillarbor_lib::commands::team";

// The statuses a run can be resumed from; any other text, including one unknown here, is refused
// by admit_resume.
bool resumable(std::string_view status) {
  return status == "running" || status == "draining" || status == "interrupted" || status == "quota_paused";
}

// What the store said when the run was admitted. The restart path works from this copy throughout,
// so later changes to the rows do not show in it.
struct ResumeAdmission {
  storage::TeamRunRow run;
  team::TeamRunControl control;
};

// The run's lifecycle and admission guards; the restart path lets both go
// before the supervision steps its reconciliations produce, which take
// them again.
struct ResumeLocks {
  std::optional<TeamKeyedLocks::Guard> lifecycle;
  std::optional<TeamKeyedLocks::Guard> admission;
  void release() {
    // Let go in the reverse of the order in which resume_team_run takes them. A second call finds
    // both empty and does nothing.
    admission.reset();
    lifecycle.reset();
  }
};

Result<team::TeamRunControl, std::string> ensure_control(storage::Database& db, const std::string& run_id) {
  auto ensured = team::ensure_team_run_control(db, run_id, time::unix_millis());
  if (!ensured) return fail(ensured.error().display());
  // Read back after the ensure step, so the caller gets the state and epoch that are stored,
  // whether the row is new or older.
  auto control = team::get_team_run_control(db, run_id);
  if (!control) return fail(control.error().display());
  // A missing row is an error and is not taken for an open fence, which could let workers start on
  // a run that was being stopped.
  if (!*control) return fail(std::string("Team recovery admission fence is missing"));
  return std::move(**control);
}

Result<ResumeAdmission, std::string> admit_resume(storage::Database& db, const std::string& run_id) {
  auto row = storage::get_team_run(db, run_id);
  if (!row) return fail(row.error().display());
  if (!*row) return fail("unknown Team run " + run_id);
  // A row alone is not enough: a start reserves the run before its members are registered, and
  // such a run has no team to bring back yet.
  QZ_TRY(bool registered, team_run_is_registered(db, run_id));
  if (!registered) {
    return fail(fmt::format(
        "Team run {} is an unregistered start reservation; finish or abort startup before resuming it.", run_id));
  }
  if (!resumable((*row)->status)) {
    return fail(fmt::format("Team run {} cannot resume while {}", run_id, (*row)->status));
  }
  // Last of the lookups, so a run refused above is turned away before a control row is ensured for
  // it.
  QZ_TRY(team::TeamRunControl control, ensure_control(db, run_id));
  // A fence that is not open blocks the resume, except for a quota-paused run. An "interrupted"
  // run with a closed fence is refused here; a "quota_paused" one passes, and its live entry is
  // then held closed as well.
  if (control.admission_state != "open" && (*row)->status != "quota_paused") {
    return fail(fmt::format("Team run {} admission is {}; Stop/budget teardown cannot respawn workers", run_id,
                            control.admission_state));
  }
  return ResumeAdmission{std::move(**row), std::move(control)};
}

// A copy of the moment: the table's lock ends with this function, so a process may come or go
// while the caller still uses the set. A null agent does not count, but whether the process is
// running is not asked, unlike in check_recovered_lead.
boost::asio::awaitable<std::set<std::string, std::less<>>> sessions_with_process(agents::LiveAgents& live_agents) {
  std::set<std::string, std::less<>> live;
  auto agents = co_await live_agents.lock();
  for (const auto& [session_id, agent] : *agents) {
    if (agent != nullptr) live.insert(session_id);
  }
  co_return live;
}

boost::asio::awaitable<std::optional<TeamRunState>> copy_live_run(TeamRegistry& registry, const std::string& run_id) {
  auto runs = co_await registry.runs.lock();
  auto found = runs->find(run_id);
  if (found == runs->end()) co_return std::nullopt;
  // Returns a copy, so callers can read it without the lock across waits; changes to the copy do
  // not reach the registry.
  co_return found->second;
}

// The busy members' recovery turns and the stale turns interrupted, then
// the occupancy installed in the entry, which takes on a closed fence too.
boost::asio::awaitable<Result<void, std::string>> recover_occupancy(TeamSessionTables tables, TeamRegistry& registry,
                                                                    const std::string& run_id,
                                                                    std::vector<std::string> members,
                                                                    const team::TeamRunControl& control,
                                                                    std::string_view vanished) {
  // Narrows the given sessions to the busy ones. Both later steps, the stored recovery turns and
  // the live occupancy, use this one list, so that the database and the entry agree.
  QZ_CO_TRY(std::vector<std::string> busy, co_await reconstruct_team_occupancy(tables.live_agents, std::move(members)));
  std::optional<TeamRunState> run = co_await copy_live_run(registry, run_id);
  if (!run) co_return fail(std::string(vanished));
  const std::uint64_t epoch = control.cancellation_epoch;
  // The job owns its copies of the run and the list, so the registry lock need not be held while
  // the database works.
  auto record = [run = std::move(*run), busy, epoch](storage::Database& db) {
    return register_recovered_team_turns(db, run, busy, epoch, time::unix_millis());
  };
  QZ_CO_TRY_VOID(co_await on_team_database(tables.database(), std::move(record)));
  QZ_CO_TRY_VOID(co_await refresh_team_runtime_metrics(registry, tables.database(), run_id));
  // Looked up anew, since the run may have left the table during the waits above. The lock is then
  // kept to the end, so the occupancy and the closed fence appear together to other users of the
  // table.
  auto runs = co_await registry.runs.lock();
  auto found = runs->find(run_id);
  if (found == runs->end()) co_return fail(std::string(vanished));
  QZ_CO_TRY_VOID(install_team_occupancy(found->second, busy));
  if (control.admission_state != "open") hold_closed_team_admission(found->second, control.cancellation_epoch);
  co_return Result<void, std::string>{};
}

// Starts no process and reopens no conversation. It restores what can have drifted for a run still
// in memory, then reports which workers have a process. Both of the caller's guards stay held
// until it returns.
boost::asio::awaitable<Result<TeamResumeResult, std::string>> resume_live_run(sessions::SessionCore& core,
                                                                              TeamSessionTables tables,
                                                                              TeamRegistry& registry,
                                                                              const std::string& run_id,
                                                                              storage::TeamRunRow row) {
  auto ensure = [run_id](storage::Database& db) { return ensure_control(db, run_id); };
  QZ_CO_TRY(team::TeamRunControl control, co_await on_team_database(tables.database(), std::move(ensure)));
  std::unordered_map<std::string, agents::SessionRecord> sessions;
  {
    // The block ends this lock before the next co_await, so it is not held while the coroutine is
    // suspended.
    auto records = core.live_sessions().lock();
    for (const auto& [session_id, record] : *records) {
      sessions.emplace(session_id, agents::to_session_record(session_id, record));
    }
  }
  const std::set<std::string, std::less<>> processes = co_await sessions_with_process(tables.live_agents);
  std::optional<TeamRunState> run = co_await copy_live_run(registry, run_id);
  if (!run) co_return fail(std::string("Team runtime vanished during occupancy recovery"));
  std::vector<std::string> attached;
  std::vector<NativeModeEntry> entries;
  for (const TeamMember& member : run->coordinator.members) {
    // Members without a process are left out of the mode change and the occupancy; live workers
    // among them are reported as failures at the end.
    if (!member.live() || !processes.contains(member.session_id)) continue;
    attached.push_back(member.session_id);
    entries.push_back({member.session_id, false});
  }
  // Read before the change, because restore_native_multi_agent takes the previous modes along with
  // the wanted ones.
  NativeModes previous = current_native_modes(core.codex_multi_agent_sessions(), attached);
  QZ_CO_TRY_VOID(co_await restore_native_multi_agent(tables.live_agents, core.codex_multi_agent_sessions(),
                                                     std::move(entries), std::move(previous)));
  QZ_CO_TRY_VOID(co_await recover_occupancy(tables, registry, run_id, attached, control,
                                            "Team runtime vanished during occupancy recovery"));
  QZ_CO_TRY_VOID(co_await refresh_team_economics(registry, tables.database(), run_id));

  auto snapshot = co_await snapshot_live_team_run(registry, run_id);
  // Copied again because the first copy predates the recovery; the loop below must see the members
  // as they are now.
  run = co_await copy_live_run(registry, run_id);
  if (!snapshot || !run) co_return fail(std::string("Team runtime vanished after occupancy recovery"));
  TeamResumeResult result{team_run_record(row), std::move(*snapshot), {}, {}};
  for (const TeamMember& member : run->coordinator.members) {
    if (member.role != TeamRole::kWorker || !member.live()) continue;
    auto session = sessions.find(member.session_id);
    // Needs both a session record and a process, each from the copies taken at the start. A worker
    // with a process but no record is therefore reported as a failure.
    if (session != sessions.end() && processes.contains(member.session_id)) {
      // False because this path replaces no conversation.
      result.workers.push_back({session->second, false});
    } else {
      result.failures.push_back(
          {member.session_id, "The Team registry is live but this worker process is unavailable."});
    }
  }
  co_return result;
}

// The lead must be the run's visible Codex session on its durable
// workspace, with its agent running.
boost::asio::awaitable<Result<void, std::string>> check_recovered_lead(agents::LiveSessions& live_sessions,
                                                                       agents::LiveAgents& live_agents,
                                                                       const storage::TeamRunRow& row) {
  {
    // The session table is locked in its own block and released before the agents table is
    // awaited.
    auto records = live_sessions.lock();
    auto lead = records->find(row.lead_session_id);
    if (lead == records->end()) {
      co_return fail(fmt::format("Restore the visible Team lead {} before resuming its workers", row.lead_session_id));
    }
    const agents::LiveSessionRecord& record = lead->second;
    // A session without a workspace of its own works in its project directory, so the project path
    // stands in for it: a run stored with a separate workspace then fails the comparison. The
    // reference points into the record and is valid only under this lock.
    const std::string& workspace = record.workspace_path ? *record.workspace_path : record.project_path;
    if (record.agent_id != agents::AgentId::kCodex || record.project_path != row.project_path ||
        workspace != row.workspace_path) {
      co_return fail(std::string("The recovered Team lead no longer matches its durable workspace."));
    }
  }
  auto agents = co_await live_agents.lock();
  auto agent = agents->find(row.lead_session_id);
  // A missing entry, a null agent and a stopped process all give the same answer.
  if (agent == agents->end() || agent->second == nullptr || !agent->second->is_running()) {
    co_return fail(std::string("The recovered Team lead has no live Codex process."));
  }
  co_return Result<void, std::string>{};
}

// Everything the database job reads for the rebuild, so that the registry entry can be built
// afterwards without another query.
struct RebuiltEntry {
  ReconstructedTeamRun reconstructed;
  std::vector<team::TeamUsageLedgerRow> usage;
};

TeamRunState build_registry_entry(RebuiltEntry rebuilt, const TeamRunConfig& config) {
  TeamRunState entry;
  entry.coordinator = std::move(rebuilt.reconstructed.coordinator);
  // The only port that check_team_messaging_port lets through, and the caller runs that check
  // before it gets here.
  entry.coordinator.port = TeamMessagingPort::kInjectedTurns;
  // Must follow the move of the coordinator, from which the lead's id is read.
  entry.runtime = new_team_runtime_controller(entry.coordinator.lead_session_id, config.global_model_turn_cap,
                                              config.requested_multiplier, config.adaptive_scaling_enabled);
  // Carries the stored usage of each ledger row into the new controller, which has otherwise seen
  // no turns.
  for (const team::TeamUsageLedgerRow& row : rebuilt.usage) {
    restore_member_usage(entry.runtime, row.session_id,
                         TeamMemberUsage{.model = row.model,
                                         .effort = row.effort,
                                         .input_tokens = row.input_tokens,
                                         .output_tokens = row.output_tokens,
                                         .reasoning_tokens = row.reasoning_tokens,
                                         .cached_input_tokens = row.cached_input_tokens,
                                         .observed_turns = row.observed_turns,
                                         .fast_mode = row.fast_mode});
  }
  return entry;
}

// Doubled braces are literal ones in the format string. A rebuilt worker counts as resumed too:
// three workers back, one of them rebuilt, and one failure give
// {"resumedWorkers":3,"failedWorkers":1,"rebuiltWorkers":1}.
std::string resumed_payload(const TeamResumeResult& result) {
  std::size_t rebuilt = 0;
  for (const TeamWorkerOutcome& worker : result.workers) rebuilt += worker.rebuilt ? 1 : 0;
  return fmt::format(R"({{"resumedWorkers":{},"failedWorkers":{},"rebuiltWorkers":{}}})", result.workers.size(),
                     result.failures.size(), rebuilt);
}

// The locks come by reference because they must be released partway through, while the caller's
// frame owns them. Until then an error returns with both still held, and the caller's end frees
// them.
boost::asio::awaitable<Result<TeamResumeResult, std::string>> resume_after_restart(
    shell::ApplicationHandle app, sessions::SessionCore& core, TeamSessionTables tables, TeamRegistry& registry,
    ResumeLocks& locks, ResumeAdmission admission) {
  // A reference into `admission`, which lives in this coroutine's frame; `admission.run` must not
  // be moved from while the row is in use, which is until the end.
  const storage::TeamRunRow& row = admission.run;
  const std::string run_id = row.id;
  // The lead and the messaging port are checked before anything is changed, so a refusal here
  // leaves modes, database and registry alone.
  QZ_CO_TRY_VOID(co_await check_recovered_lead(core.live_sessions(), tables.live_agents, row));
  const TeamRunConfig config = read_team_run_config(row.config_json);
  QZ_CO_TRY_VOID(check_team_messaging_port(config));
  NativeModes lead_mode = current_native_modes(core.codex_multi_agent_sessions(), {row.lead_session_id});
  std::vector<NativeModeEntry> lead_off{{row.lead_session_id, false}};
  QZ_CO_TRY_VOID(co_await restore_native_multi_agent(tables.live_agents, core.codex_multi_agent_sessions(),
                                                     std::move(lead_off), std::move(lead_mode)));

  auto reconstruct = [row](storage::Database& db) -> Result<RebuiltEntry, std::string> {
    QZ_TRY(ReconstructedTeamRun reconstructed, reconstruct_team_runtime(db, row, time::unix_millis()));
    auto usage = team::list_team_usage_ledger(db, row.id);
    if (!usage) return fail(usage.error().display());
    // Whatever verification the run had reserved went with its memory: the
    // fingerprint must be claimable again.
    auto released = team::release_team_verification_jobs_of_run(db, row.id);
    // Only a warning: the rebuild goes on and its result is still returned.
    if (!released)
      QZ_LOG_WARN(kResumeLog, "[team {}] verification jobs not released: {}", row.id,
                  released.error().display());
    return RebuiltEntry{std::move(reconstructed), std::move(*usage)};
  };
  QZ_CO_TRY(RebuiltEntry rebuilt, co_await on_team_database(tables.database(), std::move(reconstruct)));
  // Copied out first, since the rebuilt data is moved into the registry entry just below.
  std::vector<storage::TeamMemberRow> worker_rows = rebuilt.reconstructed.workers;
  // The statuses as they were before the recovery, kept to find out later which rows the recovery
  // has made out of date.
  std::map<std::string, std::string, std::less<>> stored_status;
  for (const storage::TeamMemberRow& worker : worker_rows) stored_status.emplace(worker.session_id, worker.status);
  TeamRunState entry = build_registry_entry(std::move(rebuilt), config);
  // Applied before the entry goes into the table, so that a quota-paused run never shows up there
  // with open admission.
  if (admission.control.admission_state != "open") {
    hold_closed_team_admission(entry, admission.control.cancellation_epoch);
  }
  {
    auto runs = co_await registry.runs.lock();
    runs->insert_or_assign(run_id, std::move(entry));
  }
  QZ_CO_TRY_VOID(co_await refresh_team_runtime_metrics(registry, tables.database(), run_id));
  QZ_CO_TRY_VOID(co_await refresh_team_economics(registry, tables.database(), run_id));
  auto snapshot = co_await snapshot_live_team_run(registry, run_id);
  std::optional<TeamRunState> live = co_await copy_live_run(registry, run_id);
  if (!snapshot || !live) co_return fail(std::string("Team runtime vanished during recovery"));
  std::map<std::string, std::string, std::less<>> names;
  for (const TeamMember& member : live->coordinator.members) {
    // Every member is attached before any worker is reopened, so a returning worker's session is
    // already bound to the run. Workers that then fail to reopen are detached again further down.
    co_await attach_team_member_bridges(app, tables, registry, run_id, member.session_id);
    names.emplace(member.session_id, member.name);
  }

  // The snapshot stays empty until the last step, when the state after all reconciliations is
  // known.
  TeamResumeResult result{team_run_record(row), {}, {}, {}};
  for (const storage::TeamMemberRow& worker : worker_rows) {
    auto named = names.find(worker.session_id);
    // Used when the rebuilt coordinator does not list the worker; slot 2 then reads "Team · W2".
    const std::string name = named != names.end() ? named->second : fmt::format("Team \u00b7 W{}", worker.slot);
    TeamWorkerReopen request{.team_run_id = run_id,
                             .session_id = worker.session_id,
                             .run_project_path = row.project_path,
                             .run_workspace_path = row.workspace_path,
                             .standing_contract = format_worker_prompt(name, row.workspace_path),
                             .native_multi_agent = false,
                             .codex_policy = kTeamWorkerCodexPolicy,
                             .rebuild = false};
    // Workers are reopened in turn, and a failure is collected instead of ending the resume, so
    // one lost worker does not keep the others from returning.
    auto reopened = co_await reopen_persisted_session(app, core, std::move(request));
    if (reopened) {
      result.workers.push_back({std::move(reopened->worker), reopened->conversation_replaced});
    } else {
      result.failures.push_back({worker.session_id, std::move(reopened.error())});
    }
  }

  // The lead and the workers that came back; a failed worker has no process whose turns could
  // occupy the run.
  std::vector<std::string> occupants{row.lead_session_id};
  for (const TeamWorkerOutcome& worker : result.workers) occupants.push_back(worker.session.id);
  QZ_CO_TRY_VOID(co_await recover_occupancy(tables, registry, run_id, std::move(occupants), admission.control,
                                            "Team runtime vanished during occupancy reconstruction"));
  // The rebuilt entry is in place: the reconciliations' supervision steps
  // take the run's locks themselves.
  locks.release();

  const std::int64_t now = time::unix_millis();
  for (const TeamWorkerOutcome& worker : result.workers) {
    TeamChangeBatch recovered;
    {
      // Looked up for each worker, since the run's locks are gone and the run may be removed
      // between two steps. The batch is built under the table's lock but handed on after the
      // block, so advance_team_run is not awaited with the lock held.
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      if (found == runs->end()) co_return fail(std::string("Team runtime vanished during resume reconciliation"));
      recovered = recover_team_member(found->second, worker.session.id, worker.rebuilt, now);
      // The rebuilt runtime brings a worker stored as spawning, crashed or
      // closed back live: its row must say so too, or the next restart of
      // a running run would leave the worker out.
      if (const TeamMember* member = find_team_member(found->second.coordinator, worker.session.id)) {
        const std::string_view status = team_member_status_text(member->status);
        auto stored = stored_status.find(worker.session.id);
        // Adds a write only on a difference: a worker stored as "crashed" that is live again gets
        // one, a worker whose stored status already matches gets none.
        if (stored != stored_status.end() && stored->second != status) {
          recovered.add_unique(SetMemberStatus{worker.session.id, status, false});
          // Set by hand, because the recovery itself may have reported no change while the status
          // write still has to go through.
          recovered.changed = true;
        }
      }
    }
    co_await advance_team_run(app, tables, registry, run_id, std::move(recovered));
  }
  for (const TeamWorkerFailure& failure : result.failures) {
    TeamChangeBatch crashed;
    {
      auto runs = co_await registry.runs.lock();
      auto found = runs->find(run_id);
      if (found == runs->end()) co_return fail(std::string("Team runtime vanished during failure reconciliation"));
      // The same pattern as for the returned workers: the crash is recorded under the lock and its
      // consequences are carried out after it.
      crashed = record_member_crash(found->second, failure.session_id, now);
    }
    co_await advance_team_run(app, tables, registry, run_id, std::move(crashed));
    // Only after the crash has been advanced, so the session keeps its binding to the run during
    // that step.
    co_await detach_team_member_bridges(registry, run_id, failure.session_id);
  }

  // Only an interrupted run goes back to "running". A draining or quota-paused run keeps its
  // status, so a resume does not undo the drain or the pause.
  if (row.status == "interrupted") {
    auto running = [run_id](storage::Database& db) {
      return storage::set_team_run_status(db, run_id, "running", std::nullopt);
    };
    QZ_CO_TRY_VOID(co_await on_team_database(tables.database(), std::move(running)));
    // The answer was built from the row as admitted, so the new status and the cleared completion
    // time are repeated here.
    result.run.status = "running";
    result.run.completed_at = std::nullopt;
  }
  const std::string payload = resumed_payload(result);
  const std::int64_t at = time::unix_millis();
  storage::TeamEventRow resumed{"te-" + ids::new_uuid_v4(), run_id, at, "run_resumed", row.lead_session_id, payload};
  // Only stored: the interface learns of the resume from its answer and the
  // team:state below.
  auto insert = [resumed](storage::Database& db) { return storage::insert_team_event(db, resumed); };
  // By now the workers are back, so a failed insert is logged and does not turn the resume into an
  // error.
  if (auto inserted = co_await on_team_database(tables.database(), std::move(insert)); !inserted) {
    QZ_LOG_WARN(kResumeLog, "[team {}] run_resumed not recorded: {}", run_id, inserted.error());
  }

  auto final_snapshot = co_await snapshot_live_team_run(registry, run_id);
  if (!final_snapshot) co_return fail(std::string("Team runtime vanished after resume"));
  // Encoded before the move below, so the interface and the caller receive the same final state.
  app.emit_json("team:state", json::encode_text(*final_snapshot));
  result.snapshot = std::move(*final_snapshot);
  co_return result;
}

}  // namespace

boost::asio::awaitable<Result<TeamResumeResult, std::string>> resume_team_run(shell::ApplicationHandle app,
                                                                              sessions::SessionCore& core,
                                                                              TeamSessionTables tables,
                                                                              TeamRegistry& registry,
                                                                              std::string run_id) {
  ResumeLocks locks;
  // Lifecycle first, then admission. Both are taken before the admission check, so that other
  // holders of these locks cannot change the run between the check and the recovery.
  locks.lifecycle.emplace(co_await registry.lifecycle_locks.lock(run_id));
  locks.admission.emplace(co_await registry.admission_locks.lock(run_id));
  auto admit = [run_id](storage::Database& db) { return admit_resume(db, run_id); };
  QZ_CO_TRY(ResumeAdmission admission, co_await on_team_database(tables.database(), std::move(admit)));
  // Whether the registry still knows the run decides the path; the snapshot itself is not used
  // further, as each path takes its own later.
  auto live = co_await snapshot_live_team_run(registry, run_id);
  // Only the row is passed on: the live path reads the control row again for itself.
  if (live) co_return co_await resume_live_run(core, tables, registry, run_id, std::move(admission.run));
  co_return co_await resume_after_restart(std::move(app), core, tables, registry, locks, std::move(admission));
}

}  // namespace qz::team
