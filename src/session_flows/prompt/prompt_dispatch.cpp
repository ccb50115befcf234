#include "session_flows/prompt/prompt_dispatch.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <utility>

#include "agents/app_state.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/pool_first_start.hpp"
#include "merge_integration/durable_session_repository.hpp"
#include "merge_integration/supervised_capability_check.hpp"
#include "project_context/context_manager.hpp"
#include "project_context/session_phase_metrics.hpp"
#include "session_flows/prompt/prompt_context.hpp"
#include "sessions/orchestration_ownership.hpp"
#include "sessions/session_text_helpers.hpp"
#include "sessions/store/prompt_snapshot.hpp"
#include "storage/database.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/records/managed_session_binding.hpp"
#include "storage/records/merge_integration_owners.hpp"
#include "storage/records/session_updates.hpp"
#include "storage/records/team_runs.hpp"
#include "storage/transaction.hpp"
#include "team/admission/team_turn_admission.hpp"
#include "team/state/team_registry.hpp"
#include "worktree/lock/worktree_lifecycle_guard.hpp"

namespace qz::session_flows {
namespace prompt_dispatch_detail {

constexpr const char* kSessionTarget = "quillarbor_lib::commands::session";

using TeamRole = std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>>;

// What the dispatch reads before the hand-off, in one read transaction
// taken once the worktree lifecycle lock file is held: the durable binding of
// step 1 (when the whole entry took one trip), the integration verdict of
// step 5, the durable Team binding of step 9 (reported only when step 9 is
// reached) and whether step 10 has anything to write; and the settings of
// step 8.
struct DurableReadings {
  // Read only by the one-trip entry; the entry that waited asked before it
  // took any lock.
  std::optional<Result<bool>> orchestration_binding = {};
  // None: the session is not live, so the durable repository guard looks it
  // up in AppState's other registries at step 5.
  std::optional<Result<void, std::string>> integration = Result<void, std::string>{};
  Result<TeamRole, std::string> team_role = TeamRole{};
  // Already marked: step 10 writes nothing (the write would change no row).
  bool had_activity = false;
  // Read only when the prompt will be enriched (step 8).
  std::shared_ptr<const settings::AppSettings> settings = {};
  // Step 8's documentation brief, when the one-trip entry built it.
  std::optional<DocumentationBriefOutcome> documentation_brief = {};
};

bool wants_context(const SessionPromptRequest& request) {
  return !request.skip_context_enrichment.value_or(false) && !sessions::is_slash_command(request.prompt);
}

// Step 8 runs only when some source can add context; otherwise every
// contribution would be skipped and the prompt sent unchanged, so neither
// the settings nor the enrichment tasks are needed.
bool enriches(agents::AppState& state, const SessionPromptRequest& request) {
  return wants_context(request) && has_prompt_context_sources(state);
}

// What the reads are about, seen where it is held: the entry's own request
// and live record while it reads, the opener's copies when it read after a
// wait.
struct ReadingRequest {
  storage::Database& database;
  const SessionPromptRequest& request;
  const std::optional<agents::LiveSessionRecord>& live;
  bool load_settings = false;
  bool read_orchestration_binding = false;
};

Result<TeamRole, std::string> team_role_verdict(Result<TeamRole> team) {
  if (team.has_value()) return std::move(*team);
  return fail(team.error().display());
}

// The reads through the database's own operations, each failing with its own
// text: for a connection whose lock is poisoned or that is closed.
void read_one_by_one(const ReadingRequest& in, DurableReadings& readings) {
  storage::Database& database = in.database;
  const SessionPromptRequest& request = in.request;
  if (in.read_orchestration_binding) {
    readings.orchestration_binding = storage::find_managed_session_binding(database, request.session_id);
  }
  if (request.integration_capability) {
    readings.integration = check_repair_send_capability(database, *request.integration_capability, request.session_id);
  } else if (in.live) {
    readings.integration = merge_integration::guard_durable_session_repository(
        database, request.session_id, merge_integration::live_repository_paths(*in.live));
  } else {
    readings.integration.reset();
  }
  readings.team_role = team_role_verdict(storage::get_session_team_role(database, request.session_id));
}

// The ledger rows the integration verdict is judged on, as read. Judging
// resolves paths on the file system, so it waits until the database lock is
// released.
struct IntegrationRows {
  std::optional<Result<std::optional<storage::MergeIntegrationLedgerRow>>> capability_run;
  std::optional<Result<std::optional<std::string>>> session_owner;
  std::optional<Result<std::vector<storage::MergeIntegrationLedgerRow>>> active_runs;
};

// The reads in one statement, when no supervised integration run is active
// and nothing fails: the session then owns no run and no run owns a
// checkout, as the rows read one by one would say. False leaves every
// reading as it was.
bool read_in_one_statement(storage::Connection& connection, const ReadingRequest& in, DurableReadings& readings,
                           IntegrationRows& rows) {
  if (in.request.integration_capability) return false;
  auto snapshot = sessions::read_prompt_snapshot_without_integration_run(connection, in.request.session_id,
                                                                         in.read_orchestration_binding);
  if (!snapshot) return false;
  if (snapshot->orchestration_binding) readings.orchestration_binding = Result<bool>(*snapshot->orchestration_binding);
  if (in.live) {
    rows.session_owner = Result<std::optional<std::string>>(std::optional<std::string>{});
    rows.active_runs = Result<std::vector<storage::MergeIntegrationLedgerRow>>(
        std::vector<storage::MergeIntegrationLedgerRow>{});
  }
  readings.team_role = std::move(snapshot->team_role);
  readings.had_activity = snapshot->had_activity;
  return true;
}

void read_in_one_transaction(storage::Connection& connection, const ReadingRequest& in, DurableReadings& readings,
                             IntegrationRows& rows) {
  if (read_in_one_statement(connection, in, readings, rows)) return;
  const SessionPromptRequest& request = in.request;
  const std::string& session_id = request.session_id;
  // One snapshot for every read; should BEGIN fail, each read still stands
  // on its own.
  auto snapshot = storage::Transaction::begin(connection);
  if (in.read_orchestration_binding) {
    readings.orchestration_binding = storage::find_managed_session_binding(connection, session_id);
  }
  if (request.integration_capability) {
    rows.capability_run = storage::read_merge_integration_run(connection, request.integration_capability->run_id);
  } else if (in.live) {
    rows.session_owner = storage::find_active_merge_integration_run_for_session(connection, session_id);
    rows.active_runs = storage::list_active_merge_integration_rows(connection);
  }
  auto session_row = storage::read_session_team_role_and_activity(connection, session_id);
  readings.team_role = team_role_verdict(std::move(session_row.team_role));
  readings.had_activity = session_row.had_activity;
  if (snapshot.has_value()) (void)snapshot->commit();
}

// The integration verdict on the rows read in the transaction. Blocking
// (path resolution, and for a capability the ownership re-check, which takes
// the database again); no lock held.
void judge_integration_rows(const ReadingRequest& in, const IntegrationRows& rows, DurableReadings& readings) {
  const std::string& session_id = in.request.session_id;
  if (rows.capability_run) {
    storage::Database& database = in.database;
    const merge_integration::SupervisedWorktreeOwnershipCheck ownership_check =
        [&database](const MergeIntegrationMutationCapability& capability) {
          return merge_integration::verify_supervised_worktree_ownership(database, capability);
        };
    readings.integration = judge_repair_send_capability(*rows.capability_run, *in.request.integration_capability,
                                                        session_id, ownership_check);
  } else if (rows.session_owner && rows.active_runs) {
    // Decoded here, off the database lock: it resolves the runs' paths.
    Result<std::vector<storage::ActiveMergeIntegrationEntry>> active_runs =
        rows.active_runs->has_value()
            ? Result<std::vector<storage::ActiveMergeIntegrationEntry>>(
                  storage::decode_active_merge_integration_rows(**rows.active_runs))
            : Result<std::vector<storage::ActiveMergeIntegrationEntry>>(fail(rows.active_runs->error()));
    readings.integration = merge_integration::judge_durable_session_repository(
        *rows.session_owner, active_runs, session_id, merge_integration::live_repository_paths(*in.live));
  } else {
    readings.integration.reset();
  }
}

DurableReadings read_durable_state(const ReadingRequest& in) {
  DurableReadings readings;
  if (in.load_settings) readings.settings = load_prompt_context_settings();
  bool ran = false;
  IntegrationRows rows;
  (void)in.database.with_connection([&](storage::Connection& connection) -> Result<void> {
    ran = true;
    read_in_one_transaction(connection, in, readings, rows);
    return {};
  });
  if (ran) {
    judge_integration_rows(in, rows, readings);
  } else {
    read_one_by_one(in, readings);
  }
  return readings;
}

// read_durable_state for a caller that must not wait: nothing when another
// operation holds the database or waits for it, or when the reads did not
// run (a poisoned or closed database: its texts come from the reads one by
// one, which wait for their turns).
std::optional<DurableReadings> read_durable_state_if_free(const ReadingRequest& in) {
  DurableReadings readings;
  IntegrationRows rows;
  auto read = in.database.with_connection_if_free([&](storage::Connection& connection) -> Result<void> {
    read_in_one_transaction(connection, in, readings, rows);
    return {};
  });
  if (!read || !read->has_value()) return std::nullopt;
  judge_integration_rows(in, rows, readings);
  if (in.load_settings) readings.settings = load_prompt_context_settings();
  return readings;
}

constexpr std::string_view kPromptVerb = "sent a public prompt";

// What a dispatch that had to wait for the lifecycle lock reads about, kept
// by the lock's opener.
struct WaitedReadingRequest {
  std::shared_ptr<storage::Database> database;
  SessionPromptRequest request;
  std::optional<agents::LiveSessionRecord> live;
  bool load_settings = false;
};

// The reads of a dispatch that had to wait for the lifecycle lock, made once
// the lock file is held, through the lock's opener.
worktree::LifecycleLockOpener open_lock_then_read(std::shared_ptr<std::optional<DurableReadings>> readings,
                                                  WaitedReadingRequest in) {
  return [readings = std::move(readings), in = std::move(in)]() -> Result<worktree::LifecycleLockFile, std::string> {
    QZ_TRY(auto file, worktree::default_lifecycle_lock_opener()());
    readings->emplace(read_durable_state(ReadingRequest{*in.database, in.request, in.live, in.load_settings, false}));
    return file;
  };
}

// Steps 1 to 4 and the reads behind the lock file. Filled on the blocking
// pool for as far as nothing has to be waited for; the coroutine takes what
// is left, in the same order.
struct DispatchEntry {
  std::shared_ptr<sync::AsyncMutex> prompt_lock;
  std::optional<sync::AsyncMutex::Guard> prompt_turn;
  std::optional<agents::SessionLifecycleClaim> claim;
  std::optional<agents::LiveSessionRecord> live;
  std::shared_ptr<std::optional<DurableReadings>> readings = std::make_shared<std::optional<DurableReadings>>();
  std::optional<worktree::WorktreeLifecycleGuard> worktree_guard;
};

// Steps 2 to 4 as far as none of them waits: the prompt lock, the lifecycle
// claim and the worktree lifecycle guard when each is free. The failure of
// one of them, for step 1 to be judged first.
Result<void, std::string> take_free_locks(agents::AppState& state, const std::string& session_id,
                                          DispatchEntry& entry) {
  QZ_TRY(entry.prompt_lock, agents::session_message_lock(state.message_locks, session_id));
  entry.prompt_turn = entry.prompt_lock->try_lock();
  if (!entry.prompt_turn) return {};
  QZ_TRY(auto claim, agents::begin_session_lifecycle_transition(state.lifecycle_transitions, session_id));
  entry.claim.emplace(std::move(claim));
  entry.live = copy_live_record(state, session_id);
  auto locked = worktree::try_worktree_lifecycle_lock_blocking(state.worktree_lifecycle_gate,
                                                               worktree::default_lifecycle_lock_opener());
  if (!locked) return {};
  QZ_TRY(auto guard, std::move(*locked));
  entry.worktree_guard.emplace(std::move(guard));
  return {};
}

// Step 8's documentation brief in the entry's own trip, when nothing else of
// the enrichment runs beside it (so it waits for nothing it would have run
// alongside), and only once the verdicts known here (steps 1, 5 and 6) let
// the prompt through: it reads files and changes nothing.
void prebuild_brief_when_alone(agents::AppState& state, const SessionPromptRequest& request, DispatchEntry& entry,
                               BriefDocuments documents) {
  DurableReadings& readings = **entry.readings;
  if (!readings.settings || !entry.live) return;
  if (!readings.integration || !readings.integration->has_value()) return;
  if (entry.live->status == agents::LiveSessionStatus::kHandoverSource) return;
  readings.documentation_brief =
      prebuild_documentation_brief(state, *readings.settings, *entry.live, request.prompt, documents);
}

// What the entry reads once every lock is held.
ReadingRequest entry_reading_request(agents::AppState& state, const SessionPromptRequest& request,
                                     const DispatchEntry& entry, bool load_settings) {
  return ReadingRequest{*state.database, request, entry.live, load_settings,
                        sessions::reads_durable_orchestration_binding(state, request.session_id)};
}

// The entry's reads kept, step 1's verdict on them, then the documentation
// brief this trip may build.
Result<void, std::string> settle_entry_reads(agents::AppState& state, const SessionPromptRequest& request,
                                             DispatchEntry& entry, DurableReadings readings,
                                             std::atomic<bool>& looking_up, BriefDocuments documents) {
  entry.readings->emplace(std::move(readings));
  // 1. Orchestration ownership, ahead of every other verdict.
  QZ_TRY_VOID(sessions::refuse_orchestration_managed_session_read(
      state, request.session_id, (*entry.readings)->orchestration_binding, kPromptVerb));
  looking_up = false;
  prebuild_brief_when_alone(state, request, entry, documents);
  return {};
}

// One trip to the blocking pool for the whole entry when the prompt lock and
// the lifecycle gate are free, as they are unless another prompt or a
// lifecycle change of a checkout is under way: the locks, then every read in
// one transaction, step 1's verdict first among them. Otherwise step 1 is
// asked on its own, before the taken locks' failure or the wait for the rest.
Result<DispatchEntry, std::string> enter_without_waiting(agents::AppState& state, const SessionPromptRequest& request,
                                                         bool load_settings, std::atomic<bool>& looking_up) {
  const std::string& session_id = request.session_id;
  DispatchEntry entry;
  auto taken = take_free_locks(state, session_id, entry);
  if (taken.has_value() && entry.worktree_guard) {
    const ReadingRequest in = entry_reading_request(state, request, entry, load_settings);
    looking_up = true;
    QZ_TRY_VOID(settle_entry_reads(state, request, entry, read_durable_state(in), looking_up,
                                   BriefDocuments::kMayRead));
    return entry;
  }
  // 1. Orchestration ownership, as before any lock.
  looking_up = true;
  QZ_TRY_VOID(sessions::refuse_orchestration_managed_session_blocking(state, session_id, kPromptVerb));
  looking_up = false;
  QZ_TRY_VOID(std::move(taken));
  return entry;
}

// The whole entry at once, where the prompt arrived, for a caller that must
// not wait (the task started in place on the main thread): only when the
// prompt lock, the lifecycle claim, the lifecycle gate and the database are
// all free; then it reads and judges as the one-trip entry does, and builds
// the documentation brief only when its folder is missing, since the brief
// of an existing folder reads its files. Nothing when anything is taken or
// fails: what it took is let go, and the prompt enters through the pool.
std::optional<Result<DispatchEntry, std::string>> enter_if_free(agents::AppState& state,
                                                                const SessionPromptRequest& request,
                                                                bool load_settings, std::atomic<bool>& looking_up) {
  // A repair prompt's capability is re-checked against the database, which
  // may have to be waited for.
  if (request.integration_capability) return std::nullopt;
  DispatchEntry entry;
  if (!take_free_locks(state, request.session_id, entry).has_value() || !entry.worktree_guard) return std::nullopt;
  const ReadingRequest in = entry_reading_request(state, request, entry, load_settings);
  looking_up = true;
  auto readings = read_durable_state_if_free(in);
  if (!readings) return std::nullopt;
  auto settled =
      settle_entry_reads(state, request, entry, std::move(*readings), looking_up, BriefDocuments::kNoneRead);
  if (!settled.has_value()) return Result<DispatchEntry, std::string>(fail(std::move(settled).error()));
  return Result<DispatchEntry, std::string>(std::move(entry));
}

using EntryOutcome = Result<Result<DispatchEntry, std::string>, rt::JoinError>;

// Steps 1 to 4 with their reads: at once on a thread that must not wait when
// nothing is taken, else in one trip to the blocking pool (in place when the
// task already runs there).
boost::asio::awaitable<EntryOutcome> enter_dispatch(agents::AppState& state, SessionPromptRequest request,
                                                    bool load_settings, std::shared_ptr<std::atomic<bool>> looking_up) {
  if (rt::detail::running_first_slice_in_place()) {
    auto here = [&] { return enter_if_free(state, request, load_settings, *looking_up); };
    auto tried = rt::detail::invoke_blocking_job<std::optional<Result<DispatchEntry, std::string>>>(here);
    if (!tried.has_value()) co_return EntryOutcome(fail(std::move(tried).error()));
    if (*tried) co_return EntryOutcome(std::move(**tried));
    *looking_up = false;
  }
  auto enter = [&state, request = std::move(request), load_settings, looking_up] {
    return enter_without_waiting(state, request, load_settings, *looking_up);
  };
  co_return co_await rt::run_blocking(std::move(enter));
}

void mark_had_activity(std::shared_ptr<storage::Database> database, std::string session_id) {
  rt::BlockingPool::shared().submit([database = std::move(database), session_id = std::move(session_id)] {
    auto marked = storage::set_session_had_activity(*database, session_id);
    if (!marked.has_value()) {
      QZ_LOG_WARN(kSessionTarget, "Failed to set had_activity flag for {}: {}", session_id, marked.error().display());
    }
  });
}

// The prompt holds the engine's background work back, and it starts the
// session's next turn in the phase metrics.
void mark_session_activity(agents::AppState& state, const std::string& session_id) {
  if (!state.project_context) return;
  state.project_context->governor.mark_activity("prompt_dispatch", project_context::ActivityGovernor::Clock::now());
  (void)project_context::begin_session_phase_metrics(*state.project_context, session_id);
}

}  // namespace prompt_dispatch_detail

std::optional<agents::LiveSessionRecord> copy_live_record(agents::AppState& state, const std::string& session_id) {
  auto sessions = state.live_sessions.lock();
  auto found = sessions->find(session_id);
  if (found == sessions->end()) return std::nullopt;
  return found->second;
}

// Step 7 and 12: the agent must be registered and its process running. A
// session of this run whose agent process ended on its own (its handle was
// released) has no process; a paused one, whose handle the pause took, has
// no agent.
std::string missing_agent_refusal(const std::string& session_id, const std::optional<agents::LiveSessionRecord>& live) {
  if (live && live->agent_ended && live->status != agents::LiveSessionStatus::kClosed) {
    return "Process not running for session: " + session_id;
  }
  return "Session not found: " + session_id;
}

Result<void, std::string> check_agent_present(const agents::LiveAgents::Table& table, const std::string& session_id,
                                              const std::optional<agents::LiveSessionRecord>& live) {
  auto found = table.find(session_id);
  if (found == table.end()) return fail(missing_agent_refusal(session_id, live));
  if (!found->second->is_running()) return fail("Process not running for session: " + session_id);
  return {};
}

boost::asio::awaitable<Result<void, std::string>> send_session_prompt(agents::AppState& state, team::TeamRegistry& teams,
                                                                     SessionPromptRequest request) {
  using namespace prompt_dispatch_detail;
  const std::string session_id = request.session_id;

  // 1-4. Orchestration ownership, the prompt lock, the lifecycle claim and
  // the worktree lifecycle guard, with the reads behind the lock file (step
  // 1's durable binding, step 5's, step 9's durable Team binding, step 10's
  // mark, step 8's settings): at once where the task started in place, or
  // in one trip to the blocking pool, and in one read transaction unless a
  // lock is taken.
  const bool load_settings = enriches(state, request);
  auto looking_up = std::make_shared<std::atomic<bool>>(false);
  auto entered = co_await enter_dispatch(state, request, load_settings, looking_up);
  if (!entered.has_value()) {
    co_return fail(fmt::format("{} task failed: {}", *looking_up ? "Managed session lookup" : "Worktree lifecycle lock",
                               entered.error().display()));
  }
  QZ_CO_TRY(DispatchEntry entry, std::move(*entered));
  if (!entry.prompt_turn) {
    auto turn = co_await entry.prompt_lock->lock();
    entry.prompt_turn.emplace(std::move(turn));
  }
  if (!entry.claim) {
    QZ_CO_TRY(auto claim, agents::begin_session_lifecycle_transition(state.lifecycle_transitions, session_id));
    entry.claim.emplace(std::move(claim));
    entry.live = copy_live_record(state, session_id);
  }
  if (!entry.worktree_guard) {
    auto gate = state.worktree_lifecycle_gate;
    auto opener =
        open_lock_then_read(entry.readings, WaitedReadingRequest{state.database, request, entry.live, load_settings});
    QZ_CO_TRY(auto guard, co_await worktree::acquire_worktree_lifecycle_lock(std::move(gate), std::move(opener)));
    entry.worktree_guard.emplace(std::move(guard));
  }
  const std::optional<agents::LiveSessionRecord>& live = entry.live;

  // 5. Supervised integration ownership.
  DurableReadings durable = std::move(**entry.readings);
  if (!durable.integration) {
    auto resolve = merge_integration::resolve_durable_session_repository(
        *state.database, state.live_sessions, state.hidden_repository_writers, session_id);
    durable.integration = co_await std::move(resolve);
  }
  QZ_CO_TRY_VOID(std::move(*durable.integration));

  // 6. Handover reservation.
  if (live && live->status == agents::LiveSessionStatus::kHandoverSource) {
    co_return fail(std::string("This session is reserved as a handover source and cannot accept new prompts"));
  }

  // 7. Agent presence.
  {
    auto live_agents = co_await state.live_agents.lock();
    QZ_CO_TRY_VOID(check_agent_present(*live_agents, session_id, live));
  }

  // 8. Context enrichment.
  std::string prompt = std::move(request.prompt);
  std::optional<PacketDeliverySummary> delivery;
  if (durable.settings) {
    // What the enrichment reads waits for others: not on the main thread.
    if (prompt_context_has_work(state, *durable.settings, durable.documentation_brief.has_value())) {
      co_await rt::leave_the_calling_thread();
    }
    ContextualPrompt enriched = co_await add_prompt_context(state, std::move(durable.settings), session_id, live,
                                                            std::move(prompt), std::move(durable.documentation_brief));
    prompt = std::move(enriched.text);
    delivery = std::move(enriched.delivery);
  }

  // 9. Team turn admission.
  QZ_CO_TRY(TeamRole team_role, std::move(durable.team_role));
  QZ_CO_TRY(std::optional<team::TeamTurnAdmission> team_turn,
            co_await team::admit_team_member_turn(teams, *state.database, session_id, "user", std::move(team_role)));

  // 10. Activity flag, for a session not marked yet. Written after the
  // hand-off, which does not depend on it; nothing waits for it, and its
  // failure is only logged.
  const bool mark_activity = state.database && !durable.had_activity;

  // 11. Activity for the project-context governor, and the turn's metrics.
  mark_session_activity(state, session_id);

  // 12. Hand-off, the live-agent table held until the agent took the prompt.
  Result<void, std::string> outcome;
  {
    auto live_agents = co_await state.live_agents.lock();
    outcome = check_agent_present(*live_agents, session_id, live);
    if (outcome.has_value()) {
      auto sent = co_await live_agents->at(session_id)->send_prompt(std::move(prompt));
      if (!sent.has_value()) outcome = fail(sent.error().display());
    }
  }
  if (mark_activity) mark_had_activity(state.database, session_id);

  // 13. A Team turn admitted for a prompt the agent did not take is
  // withdrawn; the refusal of the send is what the caller hears.
  if (!outcome.has_value() && team_turn) {
    auto withdrawn = co_await team::roll_back_team_turn(teams, *state.database, *team_turn, session_id);
    if (!withdrawn) {
      QZ_LOG_ERROR(kSessionTarget, "Failed to roll back Team turn {} after prompt rejection: {}", team_turn->turn_id,
                   withdrawn.error());
    }
  }

  // 14. Delivery recording.
  if (outcome.has_value() && delivery) record_prompt_delivery(state, session_id, *delivery);
  co_return outcome;
}

}  // namespace qz::session_flows
