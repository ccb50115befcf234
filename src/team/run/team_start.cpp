/*
 * Makes a live session the lead of a new Team run, or hands back the run it already leads. One
 * start first puts the lead's earlier workspace on disk, then prepares the lead, switches off its
 * native multi-agent mode, reads the checkpoint and reserves the run in the database. Until the
 * reservation commits, a failure after preparation restores the lead from the snapshot that
 * preparation returned; after it, a run row exists too and the start abort has to undo both. The
 * lead's start lock is held from the first database read to the end, rollbacks included.
 */
#include "team/run/team_start.hpp"

#include <fmt/format.h>

#include "agents/session_tables/codex_session_choices.hpp"
#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/kill_point/kill_point.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/clock.hpp"
#include "git/runner/git_wrappers.hpp"
#include "platform/dirs/app_paths.hpp"
#include "sessions/session_core.hpp"
#include "sessions/team_lead_snapshot.hpp"
#include "storage/database.hpp"
#include "storage/records/team_runs.hpp"
#include "team/members/team_session_core.hpp"
#include "team/restore/team_lead_restore.hpp"
#include "team/run/team_lead_preparation.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/run/team_start_intent.hpp"
#include "team/run/team_start_rollback.hpp"
#include "team/state/team_registry.hpp"
#include "team/state/team_run_config.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_start.hpp"

namespace qz::team {

namespace {

// Joins two errors into one text, so a failed rollback never hides the failure that caused it.
constexpr std::string_view kAlsoFailed = " Team lead rollback also failed: ";

// Puts the lead back as it was before the start and answers `failure`.
boost::asio::awaitable<std::string> roll_back_team_lead(shell::ApplicationHandle app, TeamSessionCore core,
                                                        std::string lead, const PreparedTeamLead& prepared,
                                                        std::string failure) {
  // Only a worktree this start made is named to the restore; one the lead already had is left out.
  std::optional<std::string> created;
  if (prepared.team_created_worktree) created = prepared.lead.worktree_path;
  // The snapshot is copied because prepared belongs to the caller, which must keep it alive until
  // this coroutine is done.
  sessions::TeamLeadWorkspaceSnapshot snapshot = prepared.pre_team;
  auto restored = co_await restore_team_lead_session(std::move(app), core, std::move(lead), std::move(snapshot),
                                                     std::move(created));
  if (!restored) co_return failure + std::string(kAlsoFailed) + restored.error();
  co_return failure;
}

// A reservation that cannot be read back is taken back by the start abort
// itself, under the start lock this start still holds: the abort claimed,
// the lead restored, the run completed and its abort announced.
boost::asio::awaitable<std::string> withdraw_start(shell::ApplicationHandle app, TeamSessionCore core,
                                                   TeamRegistry& registry, std::string run_id, std::string failure) {
  // Calls the inner rollback and not abort_team_start, which would ask again for the lead-start
  // lock this start still holds.
  auto aborted = co_await roll_back_team_start(std::move(app), core, registry, std::move(run_id));
  if (!aborted) co_return failure + std::string(kAlsoFailed) + aborted.error();
  co_return failure;
}

// The start's record, written before the lead is touched and removed on
// every way out of the start; only a killed start leaves it behind.
class StartIntentRecord {
 public:
  // Stays empty until held() is called, so a start that wrote no record clears nothing.
  StartIntentRecord() = default;
  // A copy would remove the file as soon as it was destroyed, while the start still needs it.
  StartIntentRecord(const StartIntentRecord&) = delete;
  StartIntentRecord& operator=(const StartIntentRecord&) = delete;
  ~StartIntentRecord() {
    // Runs after the return expression has been evaluated, so after any rollback awaited there. A
    // process killed in the middle of that rollback therefore still leaves the record behind.
    if (data_dir_) clear_team_start_intent(*data_dir_, run_id_);
  }
  void held(std::filesystem::path data_dir, std::string run_id) {
    data_dir_ = std::move(data_dir);
    run_id_ = std::move(run_id);
  }

 private:
  // Doubles as the flag that a record is on disk and has to be removed.
  std::optional<std::filesystem::path> data_dir_;
  std::string run_id_;
};

// Absent when the application holds no AppPaths; the start then goes on without a record.
std::optional<std::filesystem::path> data_folder(const shell::ApplicationHandle& app) {
  const auto* paths = app.state().try_get<platform::AppPaths>();
  if (paths == nullptr) return std::nullopt;
  return paths->data;
}

// Builds the record while the table is locked, so the caller holds nothing that points into it.
// Absent when the lead is not loaded.
std::optional<agents::SessionRecord> live_lead(TeamSessionCore core, const std::string& lead) {
  auto sessions = core.sessions.live_sessions().lock();
  auto found = sessions->find(lead);
  if (found == sessions->end()) return std::nullopt;
  return agents::to_session_record(lead, found->second);
}

}  // namespace

// The multiplier counts the lead, so 4 announces 3 workers. It must be at least 1, since the
// unsigned subtraction wraps at 0; start_team_run lets only 2 to 5 through. Doubled braces in the
// format text come out as single ones.
std::string team_standing_contract(std::uint32_t multiplier) {
  return fmt::format(
      "TEAM MODE: you lead a Quillarbor team with {} worker session(s) sharing this exact working tree.\n"
      "When the user's request decomposes into parallelizable parts, include in your reply a fenced block:\n"
      "```team-plan\n"
      "{{\"tasks\":[{{\"id\":\"T1\",\"title\":\"\u2026\",\"goal\":\"what done "
      "means\",\"files\":[\"repo/relative/globs\"],"
      "\"dependsOn\":[]}}],\"notes\":\"optional\"}}\n"
      "```\n"
      "Rules: task files are repo-relative path globs that must NOT overlap between tasks that could run "
      "concurrently; use dependsOn for semantic ordering; keep tasks big enough to be worth a session (no "
      "micro-tasks); {} tasks maximum. The harness parses the block, assigns tasks to workers, and sends you `[team "
      "\u2026]` status digests. Reserve for yourself only work that must stay in your own context. If the request is "
      "NOT decomposable, answer normally without the block.",
      multiplier - 1, 32);
}

// The ^{commit} suffix makes git resolve HEAD to a commit, so a repository without commits gives
// no value here.
std::optional<std::string> read_workspace_head_commit(const std::filesystem::path& workspace) {
  return git::git_stdout_trimmed(workspace, {"rev-parse", "--verify", "HEAD^{commit}"});
}

// Validates, looks for an active run, then goes through the steps of a new start, each of which
// can end it with an error text. The registry is taken by reference and must outlive the
// coroutine.
boost::asio::awaitable<Result<TeamStartResult, std::string>> start_team_run(shell::ApplicationHandle app,
                                                                            TeamSessionCore core,
                                                                            TeamRegistry& registry, std::string lead,
                                                                            std::uint32_t multiplier,
                                                                            std::string mode) {
  if (multiplier < 2 || multiplier > 5) co_return fail(fmt::format("multiplier {} out of range 2..=5", multiplier));
  if (mode != "strict" && mode != "advisory") co_return fail(fmt::format("unknown ownership mode {}", mode));
  // Shares a lock table with the run locks, which use the bare run id; the prefix keeps the two
  // kinds of key apart. abort_team_start takes the same key, so an abort and a start of one lead
  // cannot overlap.
  auto held = co_await registry.lifecycle_locks.lock("lead-start:" + lead);

  auto find_active = [lead](storage::Database& database) {
    return storage::get_active_team_run_for_lead(database, lead);
  };
  // Asked under the lock, so the second of two concurrent starts finds the run the first one
  // reserved.
  QZ_CO_TRY(auto active, co_await on_team_database(core.sessions.database(), std::move(find_active)));
  if (active) {
    auto session = live_lead(core, lead);
    if (!session) co_return fail(std::string("The active Team lead is not loaded."));
    // No preparation happens for an existing run, so these two answers come from its stored
    // configuration. The multiplier and mode of this request are not applied to it.
    const TeamRunConfig config = read_team_run_config(active->config_json);
    co_return TeamStartResult{team_run_record(*active), std::move(*session), config.scans_only, config.fallback_reason};
  }

  const std::string uuid = ids::new_uuid_v4();
  const std::string run_id = "tr-" + uuid;
  // Run id and branch share one uuid: one that begins 3f2a9c41- gives the branch qz/team-3f2a9c41.
  const std::string branch = "qz/team-" + uuid.substr(0, 8);
  // Read before anything changes, because the mark is erased at the end and the configuration must
  // keep the earlier setting.
  const bool multi_agent_was_on = core.sessions.codex_multi_agent_sessions().lock()->contains(lead);
  std::string contract = team_standing_contract(multiplier);
  // Declared after the lock, so it is destroyed first and the record is gone before another start
  // of this lead can begin.
  StartIntentRecord intent_record;
  std::optional<sessions::TeamLeadWorkspaceSnapshot> pre_team;
  {
    // Has to come before the preparation, which changes the workspace this snapshot describes. The
    // scope releases the table before the next co_await.
    auto sessions = core.sessions.live_sessions().lock();
    if (auto found = sessions->find(lead); found != sessions->end()) {
      pre_team = sessions::capture_team_lead_snapshot(found->second);
    }
  }
  if (auto data_dir = data_folder(app); data_dir && pre_team) {
    TeamStartIntent intent{.run_id = run_id, .lead_session_id = lead, .branch = branch, .pre_team_lead = *pre_team};
    auto record = [dir = *data_dir, intent] { return record_team_start_intent(dir, intent); };
    auto recorded = co_await rt::run_blocking(std::move(record));
    // Two results are nested: the outer one is the pool job's, the inner one the write's. If
    // either fails, the start ends with the lead untouched.
    if (!recorded.has_value()) co_return fail(recorded.error().display());
    QZ_CO_TRY_VOID(std::move(*recorded));
    intent_record.held(*data_dir, run_id);
  }
  // From here on a failure must put the lead back, and prepared carries what that takes.
  QZ_CO_TRY(PreparedTeamLead prepared, co_await prepare_team_lead(app, core, lead, branch, std::move(contract)));
  // A process that dies here leaves a prepared lead and no run row, which only the start record
  // can undo.
  core::kill_point("team_start.lead_prepared");

  std::optional<agents::DetachedAgentTask<>> switch_off;
  bool has_agent = false;
  {
    auto agents = co_await core.sessions.live_agents().lock();
    if (auto found = agents->find(lead); found != agents->end() && found->second) {
      has_agent = true;
      // Only the task is created under the table lock; it is awaited below, after the lock is
      // released, so a slow answer does not block other users of the table.
      switch_off = found->second->set_codex_multi_agent_detached(false);
    }
  }
  std::string failure;
  // Tested first because switch_off is also empty when there is no agent, and the two cases need
  // different messages.
  if (!has_agent) {
    failure = "The prepared Team lead has no live Codex process.";
  } else if (!switch_off) {
    failure = "The installed Codex adapter cannot update native multi-agent mode.";
  } else if (auto switched = co_await std::move(*switch_off); !switched) {
    failure = switched.error().display();
  }
  if (!failure.empty()) co_return fail(co_await roll_back_team_lead(app, core, lead, prepared, std::move(failure)));

  // The checkpoint is the commit the prepared workspace is on: wave
  // admission and the verifier compare HEAD with it, so a tree id here
  // would make the first wave stale.
  const std::string workspace = prepared.lead.workspace_path.value_or(prepared.lead.project_path);
  auto read_head = [workspace] { return read_workspace_head_commit(workspace); };
  auto head = co_await rt::run_blocking(std::move(read_head));
  // The outer value is missing when the pool job failed, the inner one when HEAD names no commit;
  // both count as no checkpoint.
  if (!head || !*head) {
    failure = "Could not read the Team checkpoint: the prepared workspace has no HEAD commit.";
    co_return fail(co_await roll_back_team_lead(app, core, lead, prepared, std::move(failure)));
  }

  TeamRunConfig config;
  config.scans_only = prepared.scans_only;
  config.fallback_reason = prepared.fallback_reason;
  config.worktree_path = prepared.lead.worktree_path;
  config.branch = prepared.lead.branch;
  config.origin_branch = prepared.origin_branch;
  // A later abort reads its rollback data from this configuration and refuses a reservation
  // without the snapshot.
  config.pre_team_lead = prepared.pre_team;
  config.team_created_worktree = prepared.team_created_worktree;
  config.native_multi_agent_enabled = multi_agent_was_on;
  config.restrict_workers_to_single_agent = true;
  config.global_model_turn_cap = multiplier;
  // Keeps the requested number, as the run row is reserved with 2 whatever was asked: a request
  // for 4 stores 4 here and 2 in the row.
  config.requested_multiplier = multiplier;
  config.adaptive_scaling_enabled = true;
  config.checkpoint_sha = **head;
  const std::string config_json = json::encode_text(config);

  auto reserve = [run_id, lead, project = prepared.lead.project_path, workspace, mode,
                  config_json](storage::Database& database) {
    const std::string member_id = "tm-" + ids::new_uuid_v4();
    const std::string event_id = "te-" + ids::new_uuid_v4();
    return team::reserve_team_start(database, {.run_id = run_id,
                                                  .lead_member_id = member_id,
                                                  .event_id = event_id,
                                                  .lead_session_id = lead,
                                                  .project_path = project,
                                                  .workspace_path = workspace,
                                                  .multiplier = 2,
                                                  .mode = mode,
                                                  .config_json = config_json,
                                                  .now = time::unix_millis()});
  };
  auto reserved = co_await on_team_database(core.sessions.database(), std::move(reserve));
  // No run is taken to exist yet, so only the lead is put back.
  if (!reserved) {
    failure = "Could not reserve the Team run: " + reserved.error();
    co_return fail(co_await roll_back_team_lead(app, core, lead, prepared, std::move(failure)));
  }
  // A process that dies here leaves a run row with its own rollback data, so the start record is
  // merely dropped later.
  core::kill_point("team_start.reserved");

  auto read_back = [run_id](storage::Database& database) { return storage::get_team_run(database, run_id); };
  auto stored = co_await on_team_database(core.sessions.database(), std::move(read_back));
  // Covers a failed read and a missing row. The reservation has been committed by now, so
  // restoring the lead alone would not be enough.
  if (!stored || !*stored) {
    failure = stored ? std::string("Team reservation vanished after commit.") : stored.error();
    co_return fail(co_await withdraw_start(app, core, registry, run_id, std::move(failure)));
  }
  // Erased last: every failing path above returns before this line.
  core.sessions.codex_multi_agent_sessions().lock()->erase(lead);
  co_return TeamStartResult{team_run_record(**stored), prepared.lead, prepared.scans_only, prepared.fallback_reason};
}

}  // namespace qz::team
