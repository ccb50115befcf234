// The second half of create_session: from the assembled session record to
// the connected session, with the roll-back of every failure on the way.

#include <fmt/core.h>

#include "agents/app_state.hpp"
#include "agents/approval/approval_broker.hpp"
#include "agents/approval/team_worker_gate.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/text_debug.hpp"
#include "core/time/time_text.hpp"
#include "git/index/filtered_write_settle.hpp"
#include "project_context/engine/session_touch_points.hpp"
#include "project_context/session_leases.hpp"
#include "session_flows/create/failed_start_cleanup.hpp"
#include "session_flows/create/session_creation_internal.hpp"
#include "sessions/orchestration_binding.hpp"
#include "sessions/start_provisioning.hpp"
#include "sessions/store/recovery_transfer.hpp"
#include "sessions/worktree_policy_text.hpp"
#include "settings/project_mcp_allowlist.hpp"
#include "settings/settings_store.hpp"
#include "storage/database.hpp"
#include "storage/records/session_lookups.hpp"
#include "storage/records/session_updates.hpp"
#include "storage/records/session_writes.hpp"
#include "storage/records/team_runs.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "worktree/disk/admission.hpp"

namespace qz::session_flows::session_creation_detail {
namespace {

using SessionAnswer = Result<agents::SessionRecord, std::string>;

// The durable step that failed fatally, by the name the roll-back words it.
enum class DurableStep { kSessionRow, kTeamWorker, kOpenCodeConfig, kBaseTree, kRecoveryOwnership, kWorktreeBinding };

// What a fatal step hands to roll_back_durable_failure. The step picks both the failure text and
// the removal warning in durable_step_texts, and kSessionRow also makes the roll-back skip the row
// removal.
struct DurableFailure {
  DurableStep step = DurableStep::kSessionRow;
  std::string error;
  // The stored row the session row was written over, for the roll-back.
  std::optional<storage::StoredSessionRow> replaced_row = {};
};

// What a successful write leaves for later roll-backs. The receipt is set only when a superseded
// session handed its ownership over; replaced_row stays empty for a recovery in place, which
// inserts nothing.
struct DurableRecords {
  std::optional<sessions::RecoverySourceSnapshot> receipt;
  std::optional<storage::StoredSessionRow> replaced_row;
};

// Values copied out of the run, so that the job on the blocking pool owns everything it reads and
// shares no string with the coroutine. The views handed to storage point into this struct, which
// has to outlive each call.
struct DurableInputs {
  std::string session_id;
  std::string name;
  std::string project_path;
  std::string created_at;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::int32_t icon_index = 0;
  agents::AgentId agent = agents::AgentId::kClaudeCode;
  std::string isolation;
  std::optional<std::string> worktree_path;
  std::optional<std::string> branch;
  std::optional<std::string> base_tree;
  std::optional<std::string> superseded_id;
  bool recovery_in_place = false;
  bool reattach_replaced = false;
  std::optional<TeamWorkerBinding> team;
  bool orchestration_owned = false;
  std::optional<std::string> resume_cli_session_id;
};

std::string display(const AppError& error) { return error.display(); }

// The view borrows from the argument, so the string must live until the storage call returns. An
// absent value stays absent, while an empty string becomes a present, empty view.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// The eight durable steps, one statement each; the first fatal failure ends
// them. Blocking.
Result<DurableRecords, DurableFailure> write_durable_steps(storage::Database& database, const DurableInputs& in,
                                                          std::optional<storage::StoredSessionRow>& replaced_row) {
  // An isolated checkout must be findable from its row, so this flag makes row and base-tree
  // failures fatal below and asks for the worktree binding step.
  const bool worktree = in.isolation == "worktree";
  const std::string& id = in.session_id;
  std::optional<sessions::RecoverySourceSnapshot> receipt;

  Result<void, std::string> row{};
  // A recovery in place reuses the row already stored under this id, so it is only looked up. A
  // lookup error and an absent row both end up in the same row result as a failed insert.
  if (in.recovery_in_place) {
    auto found = storage::get_session_worktree_info(database, id);
    if (!found.has_value()) {
      row = fail(display(found.error()));
    } else if (!*found) {
      row = fail(fmt::format("Recovery target session {} was not found", id));
    }
  } else {
    auto inserted = storage::insert_session_row(database, storage::NewSessionRow{.id = id,
                                                                                 .name = in.name,
                                                                                 .project_path = in.project_path,
                                                                                 .status = "starting",
                                                                                 .created_at = in.created_at,
                                                                                 .model = view_of(in.model),
                                                                                 .icon_index = in.icon_index,
                                                                                 .agent_id = agents::agent_id_code(in.agent)});
    if (!inserted.has_value()) {
      row = fail(display(inserted.error()));
    } else {
      // Stored through the out parameter at once, because a later step may still fail and its
      // DurableFailure is built without the row. write_durable_records attaches it to whichever
      // outcome comes back.
      replaced_row = std::move(*inserted);
    }
  }
  if (!row.has_value()) {
    QZ_LOG_ERROR(kLogTarget, "Failed to persist session to database: {}", row.error());
    // Whether the start can go on without a row. A Claude Code session with no worktree,
    // superseded id, Team or orchestration owner only logs the error and still runs the steps
    // below; if any one of these applies, or the agent is OpenCode, the start ends here.
    const bool fatal = in.agent == agents::AgentId::kOpenCode || worktree || in.superseded_id || in.team ||
                       in.orchestration_owned;
    if (fatal) return fail(DurableFailure{DurableStep::kSessionRow, row.error()});
  } else {
    // Reached only when the row is there. The worker role has to be durable before the agent is
    // spawned, so a failure is fatal even though the row itself was written.
    if (in.team) {
      auto bound = storage::set_session_team_role(database, id, in.team->run_id, "worker");
      if (!bound.has_value()) return fail(DurableFailure{DurableStep::kTeamWorker, display(bound.error())});
    }
    // A Team worker running OpenCode skips this step, since the condition leaves Team sessions
    // out. For the others the model and effort must be stored before the start goes on.
    if (!in.team && in.agent == agents::AgentId::kOpenCode) {
      auto configured = storage::set_session_runtime_config(database, id, view_of(in.model), view_of(in.effort));
      if (!configured.has_value()) return fail(DurableFailure{DurableStep::kOpenCodeConfig, display(configured.error())});
    }
  }
  // Runs even after a tolerated row failure. The fatal set is narrower than for the row: OpenCode
  // or a Team worker alone does not end the start here, but a worktree, a superseded id or an
  // orchestration owner does.
  if (auto based = storage::set_session_base_tree(database, id, view_of(in.base_tree)); !based.has_value()) {
    QZ_LOG_ERROR(kLogTarget, "Failed to persist session base tree: {}", display(based.error()));
    if (worktree || in.superseded_id || in.orchestration_owned) {
      return fail(DurableFailure{DurableStep::kBaseTree, display(based.error())});
    }
  }
  // A recovery passes the isolation, path and branch along with the ownership transfer, so the
  // separate worktree binding below is an else branch and runs only for sessions that supersede
  // nothing.
  if (in.superseded_id) {
    const std::string closed_at = time::rfc3339(time::system_clock().now(), time::Fraction::kAuto,
                                                time::Offset::kNumericOffset);
    auto transferred = sessions::transfer_recovery_ownership(
        database, sessions::RecoveryOwnershipRequest{.target_session_id = id,
                                                    .isolation = in.isolation,
                                                    .worktree_path = view_of(in.worktree_path),
                                                    .branch = view_of(in.branch),
                                                    .cli_session_id = view_of(in.resume_cli_session_id),
                                                    .source_session_id = *in.superseded_id,
                                                    .closed_at = closed_at,
                                                    .skip_source_workspace_match = in.reattach_replaced});
    if (!transferred.has_value()) {
      QZ_LOG_ERROR(kLogTarget, "Failed to transfer recovery session ownership: {}", display(transferred.error()));
      return fail(DurableFailure{DurableStep::kRecoveryOwnership, display(transferred.error())});
    }
    // No fatal step follows the transfer, so a DurableFailure never has to carry a receipt. Adding
    // a fatal step after this point would lose what the roll-back needs to undo the transfer.
    receipt = std::move(*transferred);
  } else if (worktree) {
    auto bound = storage::set_session_isolation(database, id, "worktree", view_of(in.worktree_path), view_of(in.branch));
    if (!bound.has_value()) {
      QZ_LOG_ERROR(kLogTarget, "Failed to persist session worktree binding: {}", display(bound.error()));
      return fail(DurableFailure{DurableStep::kWorktreeBinding, display(bound.error())});
    }
  }
  // From here on failures are only logged: these flags serve a later reopening, and the session
  // can run without them.
  if (auto opened = storage::set_session_was_open(database, id, true); !opened.has_value()) {
    QZ_LOG_WARN(kLogTarget, "Failed to set was_open flag: {}", display(opened.error()));
  }
  if (in.resume_cli_session_id) {
    if (auto stored = storage::set_session_cli_session_id(database, id, *in.resume_cli_session_id); !stored.has_value()) {
      QZ_LOG_WARN(kLogTarget,
                  "[create_session] Failed to persist resume cli_session_id for {}: {} (session will still spawn but "
                  "may not surface in Resume on next crash)",
                  id, display(stored.error()));
    } else {
      QZ_LOG_INFO(kLogTarget, "[create_session] Persisted resume cli_session_id={} for new session {}",
                  *in.resume_cli_session_id, id);
    }
    // Attempted even when storing the resume id failed, because the two writes are independent of
    // each other.
    if (auto active = storage::set_session_had_activity(database, id); !active.has_value()) {
      QZ_LOG_WARN(kLogTarget, "[create_session] Failed to set had_activity on resume for {}: {}", id,
                  display(active.error()));
    }
  }
  // replaced_row is left empty on purpose: the caller fills it from the out parameter, on success
  // and failure alike.
  return DurableRecords{.receipt = std::move(receipt), .replaced_row = {}};
}

// The durable steps, with the stored row the session row replaced carried
// by the outcome either way.
Result<DurableRecords, DurableFailure> write_durable_records(storage::Database& database, const DurableInputs& in) {
  // Lives outside the steps so that it survives an early return from them. It remains empty when
  // the insert replaced nothing or never ran.
  std::optional<storage::StoredSessionRow> replaced_row;
  auto written = write_durable_steps(database, in, replaced_row);
  if (!written.has_value()) {
    written.error().replaced_row = std::move(replaced_row);
    return written;
  }
  written->replaced_row = std::move(replaced_row);
  return written;
}

// The roll-back table of a fatal durable step: the warning when the rows
// cannot be deleted, and the failure text.
std::pair<std::string_view, std::string_view> durable_step_texts(DurableStep step) {
  // Each text is a runtime format string with exactly one placeholder, filled with the error by
  // roll_back_durable_failure. The session row has no removal warning because that step skips the
  // removal. A new step needs a case here, otherwise it falls through to the bare error text at
  // the end.
  switch (step) {
    case DurableStep::kSessionRow:
      return {"", "Could not durably create the session: {}"};
    case DurableStep::kTeamWorker:
      return {"Failed to remove Team worker after guard persistence error: {}",
              "Could not durably bind the Team worker before spawn: {}"};
    case DurableStep::kOpenCodeConfig:
      return {"Failed to remove OpenCode session after configuration error: {}",
              "Could not durably save the OpenCode session configuration: {}"};
    case DurableStep::kBaseTree:
      return {"Failed to remove session after base-tree persistence error: {}",
              "Could not durably save the session base tree: {}"};
    case DurableStep::kRecoveryOwnership:
      return {"Failed to remove recovery target after ownership error: {}",
              "Could not durably transfer recovery ownership: {}"};
    case DurableStep::kWorktreeBinding:
      return {"Failed to remove session after worktree binding error: {}",
              "Could not durably bind the isolated workspace: {}"};
  }
  return {"", "{}"};
}

// The failure text, extended when the managed spawn reservation the run
// holds cannot be settled.
boost::asio::awaitable<std::string> settle_managed_spawn(CreationContext& run, std::string message) {
  if (!run.managed_spawn_reserved) co_return message;
  // Cleared before the settlement is awaited, so a second roll-back in the same run returns its
  // message unchanged instead of settling the reservation twice.
  run.managed_spawn_reserved = false;
  auto settle = append_spawn_settlement_failure(run.app_state(), std::move(message),
                                                sessions::ManagedSpawnContext{run.session_id});
  co_return co_await std::move(settle);
}

// Undoes a start whose agent has not been spawned: first the live record, then the rows, then the
// workspace with its fresh branch, and last the managed reservation. Each later stage depends on
// what the earlier ones achieved, through rows_removed.
boost::asio::awaitable<std::string> roll_back_durable_failure(CreationContext& run, DurableFailure failure) {
  auto& state = run.app_state();
  // The lock is a temporary that ends with this statement, so it is not held across the awaits
  // below.
  state.live_sessions.lock()->erase(run.session_id);
  const auto [removal_warning, failure_text] = durable_step_texts(failure.step);
  bool rows_removed = true;
  // A recovery in place works on a row that existed before this start, so deleting it would lose
  // the user's session. The session row step is treated as having nothing to undo.
  if (failure.step != DurableStep::kSessionRow && !run.recovery_in_place) {
    auto database = state.database;
    // The job owns the database handle, the id and the replaced row. With a replaced row the
    // stored session is put back; without one the new row simply goes.
    auto remove = [database, id = run.session_id, replaced = std::move(failure.replaced_row)] {
      return storage::undo_session_row_insert(*database, id, replaced);
    };
    auto removed = co_await rt::run_blocking(std::move(remove));
    // Two layers can fail: the outer result is the blocking task itself, the inner one the storage
    // call. Either one means the rows may still be there.
    if (!removed || !removed->has_value()) {
      const std::string error = removed ? removed->error().display() : removed.error().display();
      QZ_LOG_WARN(kLogTarget, "{}", fmt::format(fmt::runtime(removal_warning), error));
      rows_removed = false;
    }
  }
  // With rows_removed false the fresh branch is kept, since a remaining row may still name it.
  // Whether the worktree went is ignored here, so the answer is the step's failure text either
  // way.
  auto cleanup = remove_refused_start_workspace(run, rows_removed);
  (void)co_await std::move(cleanup);
  std::string message = fmt::format(fmt::runtime(failure_text), failure.error);
  // Rows that stayed keep the spawn reservation: it is settled only once
  // nothing durable of the session is left.
  if (!rows_removed) co_return message;
  co_return co_await settle_managed_spawn(run, std::move(message));
}

// Builds the in-memory record as it stands before the agent runs, with the status at starting.
// run.created_at must be set beforehand. The pinned and auto-continue flags are carried over from
// the superseded session.
agents::LiveSessionRecord assemble_live_record(const CreationContext& run) {
  return agents::LiveSessionRecord{.project_path = run.request.project_path,
                                   .workspace_path = run.workspace_path,
                                   .worktree_path = run.worktree_path,
                                   .agent_id = run.agent,
                                   .isolation = run.session_isolation,
                                   .branch = run.branch,
                                   .model = run.model,
                                   .status = agents::LiveSessionStatus::kStarting,
                                   .name = run.name,
                                   .created_at = run.created_at,
                                   .icon_index = run.icon_index,
                                   .is_pinned = run.superseded_pinned,
                                   .auto_continue = run.superseded_auto_continue,
                                   .base_tree_sha = run.base_tree,
                                   .team_run_bound = run.team.has_value()};
}

// Registration and the durable rows; a fatal failure comes back rolled back.
boost::asio::awaitable<Result<void, std::string>> register_session(CreationContext& run) {
  auto& state = run.app_state();
  // The reservation and the rows are written under the worktree lifecycle lock. A run that arrives
  // without the guard takes the lock here instead of going on unprotected.
  if (!run.guard) {
    QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(state.worktree_lifecycle_gate));
    run.guard.emplace(std::move(guard));
  }
  if (!run.guard) co_return fail(std::string("Worktree lifecycle guard disappeared before managed reserve"));
  if (const auto& owner = run.request.orchestration_owner) {
    QZ_CO_TRY(const auto purpose, sessions::parse_orchestration_session_purpose(run.request.orchestration_purpose));
    // The registry is copied into the job, and a null one is answered inside it as an ordinary
    // refusal, so that case takes the same clean-up path as a declined reservation.
    auto registry = state.orchestration_sessions;
    auto reserve = [registry, id = run.session_id, owner = *owner, purpose]() -> Result<void, std::string> {
      if (!registry) return fail("Session " + id + " has no orchestration ownership reservation");
      return registry->reserve_managed_spawn(id, owner, purpose);
    };
    auto reserved = co_await rt::run_blocking(std::move(reserve));
    // Folds a failed task and a declined reservation into one text. Neither the live record nor a
    // row exists yet, so only the workspace and its fresh branch have to go, and there is no
    // reservation to settle.
    std::optional<std::string> refusal;
    if (!reserved) refusal = "Managed spawn reservation task failed: " + reserved.error().display();
    if (reserved && !reserved->has_value()) refusal = reserved->error();
    if (refusal) {
      auto cleanup = remove_refused_start_workspace(run);
      (void)co_await std::move(cleanup);
      co_return fail(std::move(*refusal));
    }
    // Set only after the reservation succeeded. Setting it earlier would make a roll-back settle
    // something that was never reserved.
    run.managed_spawn_reserved = true;
  }
  // One clock reading serves both the live record and the stored row, so the two name the same
  // instant although the row is written with a numeric offset.
  const auto now = time::system_clock().now();
  run.created_at = time::rfc3339(now, time::Fraction::kAuto);
  // Registered before the durable write, so the session is in memory while its rows are being
  // written. An entry already under this id is overwritten, and the durable roll-back erases the
  // new one.
  state.live_sessions.lock()->insert_or_assign(run.session_id, assemble_live_record(run));
  DurableInputs inputs{.session_id = run.session_id,
                       .name = run.name,
                       .project_path = run.request.project_path,
                       .created_at = time::rfc3339(now, time::Fraction::kAuto, time::Offset::kNumericOffset),
                       .model = run.model,
                       .effort = run.effort,
                       .icon_index = run.icon_index,
                       .agent = run.agent,
                       .isolation = run.session_isolation,
                       .worktree_path = run.worktree_path,
                       .branch = run.branch,
                       .base_tree = run.base_tree,
                       .superseded_id = run.superseded_id,
                       .recovery_in_place = run.recovery_in_place,
                       .reattach_replaced = run.reattach_replaced,
                       .team = run.team,
                       .orchestration_owned = run.request.orchestration_owner.has_value(),
                       .resume_cli_session_id = run.request.resume_cli_session_id};
  auto database = state.database;
  // The inputs are captured by value, so the job does not depend on the coroutine's locals while
  // it runs on the pool.
  auto write = [database, inputs] { return write_durable_records(*database, inputs); };
  auto written = co_await rt::run_blocking(std::move(write));
  if (!written) {
    auto rolled = roll_back_durable_failure(run, DurableFailure{DurableStep::kSessionRow, written.error().display()});
    co_return fail(co_await std::move(rolled));
  }
  if (!written->has_value()) {
    auto rolled = roll_back_durable_failure(run, std::move(written->error()));
    co_return fail(co_await std::move(rolled));
  }
  // Kept on the run for the later roll-backs: remove_provisional_session takes both, the receipt
  // for the ownership that was transferred and the row for the session that was written over.
  run.receipt = std::move((*written)->receipt);
  run.replaced_row = std::move((*written)->replaced_row);
  co_return Result<void, std::string>{};
}

// The bindings the agent needs before it runs.
boost::asio::awaitable<void> bind_before_start(CreationContext& run) {
  // Returns nothing, so a binding that cannot be made does not refuse the start: the port, the
  // policy text or the context note is simply absent when the agent is configured.
  auto& state = run.app_state();
  if (state.approval_broker) run.approval_port = state.approval_broker->approval_port();
  std::optional<std::string> policy_text;
  // The policy text describes an isolated checkout, so a session working directly in the project
  // gets none.
  if (run.workspace_path && run.session_isolation == "worktree") {
    auto policy = [project = run.project(), workspace = std::filesystem::path(*run.workspace_path),
                   listing = run.ignored_listing] {
      // The listing read when the worktree was made is used again when there is one; otherwise the
      // text is built from the two paths alone.
      if (listing) return sessions::isolated_worktree_policy_text(project, workspace, *listing);
      return sessions::isolated_worktree_policy_text(project, workspace);
    };
    auto written = co_await rt::run_blocking(std::move(policy));
    if (written) policy_text = std::move(*written);
  }
  std::optional<std::string> context_note;
  if (state.project_context) {
    auto lease = project_context::acquire_session_context_lease(
        state.project_context, {.app = run.app,
                                .session_id = run.session_id,
                                .project_path = run.request.project_path,
                                .workspace_path = run.workspace_path,
                                .agent_id = std::string(agents::agent_id_code(run.agent)),
                                .bridge = state.context_bridge});
    project_context::SessionContextSetup setup = co_await std::move(lease);
    // Collected on the run because the spawn configuration is assembled later, in spawn_config_of.
    // The setup is a local, so its strings can be moved out.
    for (auto& server : setup.servers) run.context_servers.push_back({std::move(server.name), std::move(server.url)});
    // Has to come before the instructions are moved into context_note below. Only a session that
    // was given instructions is remembered by the prompt engine.
    if (setup.instructions && state.prompt_context_engine) {
      project_context::remember_context_session(*state.prompt_context_engine, run.session_id);
    }
    context_note = std::move(setup.instructions);
    co_await project_context::refresh_project_context(state.prompt_context_engine,
                                                      project_context::RefreshTrigger::kImmediate,
                                                      run.request.project_path);
  }
  run.start_context = sessions::compose_start_context(context_note, policy_text);
  // Bound before the agent is spawned, so the gate knows the worker from its first request. The
  // roll-backs that follow a refused admission or a failed start forget the binding again.
  if (run.team && state.team_worker_gate) state.team_worker_gate->bind_worker_session(run.session_id, run.team->run_id);
}

// Asks once more for disk space, now that the workspace is written and just before the agent
// starts. The test hook replaces the real check when it is set.
boost::asio::awaitable<Result<void, std::string>> admit_final_disk(CreationContext& run) {
  auto admission = run.hooks.final_disk_admission;
  if (!admission) {
    admission = [](const std::filesystem::path& project, std::string_view isolation,
                   const std::optional<std::string>& path, const std::optional<std::string>& branch) {
      return worktree::admit_session_disk_space(project, isolation, path, branch);
    };
  }
  // The path and branch are passed together and only for a reattached checkout. A freshly made
  // worktree passes neither, even though run.branch is set; a reattached one passes its path with
  // run.branch.
  const std::optional<std::string> branch = run.reattached_worktree_path ? run.branch : std::nullopt;
  auto job = [admission, project = run.project(), isolation = run.session_isolation,
              path = run.reattached_worktree_path, branch] { return admission(project, isolation, path, branch); };
  auto admitted = co_await rt::run_blocking(std::move(job));
  // A check that could not run counts as a refusal, so the agent is not started on an unknown disk
  // state.
  if (!admitted) co_return fail("Final session disk admission task failed: " + admitted.error().display());
  co_return std::move(*admitted);
}

// After a refused final admission: everything provisional removed, or the
// report of what stayed.
boost::asio::awaitable<std::string> roll_back_refused_admission(CreationContext& run, std::string admission) {
  // Takes back the gate binding, registrations, rows, worktree and branch in that order. Unlike
  // the other roll-backs it reports in detail what stayed, so each stage's outcome is kept in its
  // own flag.
  auto& state = run.app_state();
  if (run.team && state.team_worker_gate) state.team_worker_gate->forget_worker_session(run.session_id);
  auto release = release_session_registrations(state, run.session_id);
  co_await std::move(release);
  auto removal = remove_provisional_session(state, run.session_id, run.superseded_id, run.receipt,
                                            run.recovery_in_place, run.replaced_row);
  auto removed = co_await std::move(removal);
  // take_guard empties run.guard, so the clean-up owns the lock from here on. If the guard was
  // already released, it receives none. The clean-up runs even when the rows could not be removed.
  auto cleanup = cleanup_failed_start_worktree(state, run.project(), provisional_worktree(run), take_guard(run));
  const bool cleaned = co_await std::move(cleanup);
  const bool durable_complete = removed.has_value();
  // The worktree counts as removed only when the rows went as well. If the row removal failed,
  // both this flag and branch_removed read false in the report, even when the directory was
  // cleaned up.
  const bool worktree_removed = durable_complete && cleaned;
  bool branch_removed = false;
  if (durable_complete && worktree_removed && run.failed_start_branch) {
    auto branch_cleanup = clean_failed_start_branch(state, run.project(), *run.failed_start_branch);
    branch_removed = co_await std::move(branch_cleanup);
  }
  // A start that made no branch is complete once its rows are gone. One with a fresh branch needs
  // all three: with the rows gone but the worktree still there, branch_removed stays false and the
  // report is returned.
  const bool complete = durable_complete && (!run.failed_start_branch || (worktree_removed && branch_removed));
  if (complete) co_return co_await settle_managed_spawn(run, std::move(admission));
  // The log line keeps the admission refusal, because the returned report does not include it. The
  // managed reservation is left unsettled on this path.
  QZ_LOG_ERROR(kLogTarget,
               "[create_session] low-disk rollback incomplete for {}: admission={}; durable_error={}; "
               "worktree_removed={}; branch_removed={}",
               run.session_id, admission, removed ? std::string("None") : fmt::format("Some({})", debug_quote(removed.error())),
               worktree_removed, branch_removed);
  std::optional<std::string> branch;
  if (run.failed_start_branch) branch = run.failed_start_branch->branch;
  co_return sessions::session_start_rollback_incomplete_error(run.session_id, run.worktree_path, branch,
                                                              durable_complete, worktree_removed, branch_removed);
}

// After the agent failed to start (or was stopped again): the provisional
// session removed; the failure text keeps the start's error first, then
// what settling the managed spawn reservation left. Rows that could not be
// taken back keep the reservation unsettled.
boost::asio::awaitable<std::string> roll_back_failed_start(CreationContext& run, std::string start_error) {
  auto& state = run.app_state();
  auto release = release_session_registrations(state, run.session_id);
  co_await std::move(release);
  auto removal = remove_provisional_session(state, run.session_id, run.superseded_id, run.receipt,
                                            run.recovery_in_place, run.replaced_row);
  auto removed = co_await std::move(removal);
  // The start error stays first, so the answer reads as the start's own error followed by ";
  // additionally failed to roll back the provisional session:" and the reason.
  if (!removed) start_error += "; additionally failed to roll back the provisional session: " + removed.error();
  if (run.team && state.team_worker_gate) state.team_worker_gate->forget_worker_session(run.session_id);
  // Rows that stayed keep the fresh branch, because the success of the removal is passed on as
  // rows_removed.
  auto cleanup = remove_refused_start_workspace(run, removed.has_value());
  (void)co_await std::move(cleanup);
  if (!removed) co_return start_error;
  co_return co_await settle_managed_spawn(run, std::move(start_error));
}

// After the started agent was registered: the agent stopped with proof
// before anything of its workspace is touched, the recall watcher hold
// given back, then the roll-back of a failed start. An agent that cannot be
// proven stopped keeps its rows and workspace (it may still write there);
// the failure text says so.
boost::asio::awaitable<std::string> roll_back_started_session(CreationContext& run, std::string error,
                                                              bool holds_recall_watcher) {
  auto& state = run.app_state();
  // Must come before any row or directory is touched, as a running agent could still write into
  // the checkout. It finds the agent by the session id, which is why finalize_session registers
  // the handle first.
  auto teardown = tear_down_failed_start_process(state, run.session_id);
  auto stopped = co_await std::move(teardown);
  // Given back whether or not the agent could be stopped, so the project's hold does not outlive a
  // failed start. Callers pass true only after hold was asked for.
  if (holds_recall_watcher && state.recall_watchers) state.recall_watchers->release(run.request.project_path);
  if (!stopped) {
    QZ_LOG_ERROR(kLogTarget, "[create_session] could not stop the agent of failed start {}; its workspace was kept: {}",
                 run.session_id, stopped.error());
    // Only the in-memory registrations are released here. The rows, the workspace and a managed
    // reservation all stay.
    auto release = release_session_registrations(state, run.session_id);
    co_await std::move(release);
    co_return error + "; additionally failed to stop the started agent process: " + stopped.error();
  }
  auto rolled = roll_back_failed_start(run, std::move(error));
  co_return co_await std::move(rolled);
}

// Whether the recall settings ask for the project's commit watcher;
// unreadable settings give the defaults. Blocking.
bool recall_watcher_wanted() {
  auto loaded = settings::load_app_settings();
  const settings::RecallConfig recall = loaded.has_value() ? loaded->recall : settings::default_app_settings().recall;
  // Both settings must agree: a recall that is enabled but has its mode set to off asks for no
  // watcher.
  return recall.enabled && recall.mode != settings::RecallMode::kOff;
}

// Gathers what the earlier steps left on the run. workspace_path receives the project's own path,
// while working_dir receives the opened folder inside the checkout and stays empty when there is
// none.
agents::AgentSpawnConfig spawn_config_of(const CreationContext& run) {
  agents::AgentSpawnConfig config;
  config.session_id = run.session_id;
  config.workspace_path = run.request.project_path;
  config.working_dir = run.workspace_path;
  config.cli_session_name = run.name;
  config.model = run.model;
  config.effort = run.effort;
  // A Team worker starts with the Team protocol for its workspace; the other
  // sessions carry their checked initial context.
  if (run.team) {
    // The prompt names the checkout the worker runs in, or the project itself when it has no
    // separate workspace. A worker's initial context is not passed on in this configuration.
    config.system_prompt =
        team::format_worker_prompt(run.name, run.workspace_path.value_or(run.request.project_path));
  } else {
    config.system_prompt = run.initial_context;
  }
  // A managed OpenCode session runs in an isolated runtime that loads no
  // workspace instructions, and its start refuses any: the worktree policy
  // text and the context note stay out of it, so the writer starts.
  const bool isolated_runtime = run.request.orchestration_owner && run.agent == agents::AgentId::kOpenCode;
  // Only the extra instructions are withheld from the isolated runtime; the context tool servers
  // are still handed over below.
  if (!isolated_runtime) config.additional_instructions = run.start_context;
  config.resume_cli_session_id = run.request.resume_cli_session_id;
  config.internal_mcp_servers = run.context_servers;
  return config;
}

// Registered, connected, reported ready; the record as the registry holds it.
boost::asio::awaitable<SessionAnswer> finalize_session(CreationContext& run, agents::AgentHandle agent) {
  auto& state = run.app_state();
  emit_session_start_progress(run.app, run.session_id, 95, "Finalizing session");
  {
    // The table's lock is awaited and its scope closes before the database work. From here on a
    // failure has to go through roll_back_started_session, because a live agent now exists.
    auto agents_table = co_await state.live_agents.lock();
    (*agents_table)[run.session_id] = std::move(agent);
  }
  auto database = state.database;
  auto connect = [database, id = run.session_id] { return storage::set_session_status(*database, id, "connected"); };
  // A managed session becomes live for orchestration once its agent is up
  // and its row says so; an ordinary one is connected in memory first and its
  // row follows, a failure there only logged.
  const bool managed = run.request.orchestration_owner && state.orchestration_sessions;
  if (managed) {
    auto connected = co_await rt::run_blocking(connect);
    if (!connected || !connected->has_value()) {
      std::string error = "Failed to durably connect managed session: " +
                          (connected ? connected->error().display() : connected.error().display());
      // The recall watcher is not held yet at this point, so the roll-back is told to release
      // nothing.
      auto rolled = roll_back_started_session(run, std::move(error), false);
      co_return fail(co_await std::move(rolled));
    }
  }
  // Stays false when the live record was removed while the agent was starting or the row was being
  // written. A managed session is then refused before publication; an ordinary one is caught by
  // the lookup at the end.
  bool recorded = false;
  {
    auto live = state.live_sessions.lock();
    if (auto found = live->find(run.session_id); found != live->end()) {
      found->second.status = agents::LiveSessionStatus::kConnected;
      recorded = true;
    }
  }
  if (managed) {
    std::optional<std::string> unpublished;
    if (!recorded) {
      unpublished = fmt::format("Managed session {} disappeared before publication", run.session_id);
    } else if (auto published = state.orchestration_sessions->publish_managed_spawn(run.session_id); !published) {
      unpublished = std::move(published).error();
    }
    if (unpublished) {
      auto rolled = roll_back_started_session(run, std::move(*unpublished), false);
      co_return fail(co_await std::move(rolled));
    }
  } else {
    auto connected = co_await rt::run_blocking(std::move(connect));
    if (!connected || !connected->has_value()) {
      QZ_LOG_ERROR(kLogTarget, "Failed to update session status in database: {}",
                   connected ? connected->error().display() : connected.error().display());
    }
  }
  // Managed sessions and Team workers held the lock up to this point. For the others
  // release_lock_once_named already let it go, and resetting an empty guard does nothing.
  run.guard.reset();
  auto wanted = co_await rt::run_blocking(&recall_watcher_wanted);
  // A settings job that failed to run counts as no watcher. The result is kept because the last
  // roll-back below has to give back exactly what was taken here.
  const bool holds_recall_watcher = wanted.has_value() && *wanted;
  if (holds_recall_watcher && state.recall_watchers) state.recall_watchers->hold(run.request.project_path);
  emit_session_start_progress(run.app, run.session_id, 100, "Ready");
  QZ_LOG_INFO(kLogTarget, "Session created: id={}, project={}", run.session_id, run.request.project_path);
  {
    // The record is read from the registry again instead of being built from the run, so changes
    // made during the awaits above reach the caller. The conversion happens while the lock is
    // held.
    auto live = state.live_sessions.lock();
    if (auto found = live->find(run.session_id); found != live->end()) {
      co_return agents::to_session_record(run.session_id, found->second);
    }
  }
  // The record vanished between connecting and this lookup. The agent is already running, so it is
  // stopped first, and the watcher hold is released if one was taken.
  auto rolled = roll_back_started_session(run, "Session not found after connection", holds_recall_watcher);
  co_return fail(co_await std::move(rolled));
}

// Once the rows name the session and its workspace, the worktree lifecycle
// lock has done its part: no collection, reclaim or settling of an
// unfinished add takes a checkout a row names, and a failed start takes the
// lock again for its clean-up. The rest of the start runs outside it, so
// concurrent creates queue only for their worktrees and rows. A managed
// session and a Team worker keep it until they are connected.
void release_lock_once_named(CreationContext& run) {
  // Letting go early is possible because register_session has already written the rows. A
  // roll-back after this finds no guard in the run and passes none to the clean-up.
  if (run.request.orchestration_owner || run.team) return;
  run.guard.reset();
}

// A checkout the start wrote through the repository's filters: its index
// refreshed once past the second it was written in (up to a second's wait),
// so that the reads without the filters trust it, before the agent works
// there.
boost::asio::awaitable<void> settle_written_index(const CreationContext& run) {
  // Nothing to settle without a checkout or without files written through the filters. The result
  // of the job is dropped, so a failure here does not stop the start.
  if (!run.index_to_settle || !run.worktree_path) co_return;
  auto settle = [checkout = std::filesystem::path(*run.worktree_path)] {
    git::settle_index_after_filtered_write(checkout);
  };
  (void)co_await rt::run_blocking(std::move(settle));
}

}  // namespace

boost::asio::awaitable<bool> remove_refused_start_workspace(CreationContext& run, bool rows_removed) {
  auto& state = run.app_state();
  // provisional_worktree gives nothing for a reattached checkout, so the stored session's files
  // are not offered for removal. Any guard still held moves into the clean-up.
  auto cleanup = cleanup_failed_start_worktree(state, run.project(), provisional_worktree(run), take_guard(run));
  const bool worktree_removed = co_await std::move(cleanup);
  // All three are needed: a branch still checked out in a remaining worktree or named by a
  // remaining row is left alone, and a start that made no branch has none to clean.
  if (worktree_removed && rows_removed && run.failed_start_branch) {
    auto branch_cleanup = clean_failed_start_branch(state, run.project(), *run.failed_start_branch);
    (void)co_await std::move(branch_cleanup);
  }
  co_return worktree_removed;
}

boost::asio::awaitable<SessionAnswer> start_prepared_session(CreationContext& run) {
  // register_session has already undone its own failures, so the error is passed on without a
  // further roll-back. The steps after it must not run without the rows in place.
  QZ_CO_TRY_VOID(co_await register_session(run));
  release_lock_once_named(run);
  co_await settle_written_index(run);
  co_await bind_before_start(run);
  // Placed after the bindings and before the spawn, so a refusal never has an agent process to
  // stop. It still has to take back the rows and bindings.
  auto admitted = co_await admit_final_disk(run);
  if (!admitted) {
    auto rolled = roll_back_refused_admission(run, std::move(admitted).error());
    co_return fail(co_await std::move(rolled));
  }
  auto config = spawn_config_of(run);
  auto read_allowlist = [project = run.request.project_path] { return settings::load_project_mcp_allowlist(project); };
  auto allowlist = co_await rt::run_blocking(std::move(read_allowlist));
  // An allowlist that cannot be read leaves the configuration's default in place and does not stop
  // the start.
  if (allowlist.has_value()) config.mcp_allowlist = std::move(*allowlist);
  auto start = run.adapter->start_session(run.app, run.cli_path, run.approval_port, std::move(config));
  auto started = co_await std::move(start);
  // The agent was not entered in the live table, so there is no registered process to tear down,
  // and roll_back_failed_start goes straight to the registrations and rows.
  if (!started) {
    auto rolled = roll_back_failed_start(run, started.error().display());
    co_return fail(co_await std::move(rolled));
  }
  // From here the failure paths belong to finalize_session, which stops the agent before undoing
  // the rest. Its answer is returned as it is.
  auto finalize = finalize_session(run, std::move(*started));
  co_return co_await std::move(finalize);
}

}  // namespace qz::session_flows::session_creation_detail
