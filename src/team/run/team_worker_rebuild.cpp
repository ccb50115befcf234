/*
 * Replaces a worker's session while its run stays in the registry. The stored run and the live
 * member are checked first, then the bridges are detached, the session is reopened, the bridges
 * are attached again and the member is recovered. The registry lock is taken anew for each short
 * look at the run, so each stage after a suspension has to find the run again. Either outcome
 * yields a batch for the supervision step, and success answers with a snapshot taken after it.
 */
#include "team/run/team_worker_rebuild.hpp"

#include <fmt/format.h>

#include "core/json/codec.hpp"
#include "core/time/clock.hpp"
#include "storage/database.hpp"
#include "storage/records/team_runs.hpp"
#include "team/economics/team_state_snapshot.hpp"
#include "team/members/team_coordination_messages.hpp"
#include "team/members/team_worker_reopen.hpp"
#include "team/restore/team_member_recovery.hpp"
#include "team/run/team_member_roster.hpp"
#include "team/run/team_run_registration.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_database_job.hpp"
#include "team/supervision/team_supervision.hpp"

namespace qz::team {

namespace {

// The run statuses in which a rebuild is accepted; any other, such as "completed", is refused with
// the status in the message.
bool rebuild_accepts(std::string_view status) {
  return status == "running" || status == "draining" || status == "interrupted" || status == "quota_paused";
}

}  // namespace

boost::asio::awaitable<Result<json::Value, std::string>> rebuild_team_worker(shell::ApplicationHandle app,
                                                                             sessions::SessionCore& core,
                                                                             TeamSessionTables tables,
                                                                             TeamRegistry& registry, std::string run_id,
                                                                             std::string session_id) {
  auto read = [run_id](storage::Database& db) { return storage::get_team_run(db, run_id); };
  QZ_CO_TRY(auto row, co_await on_team_database(tables.database(), std::move(read)));
  if (!row) co_return fail("unknown Team run " + run_id);
  if (!rebuild_accepts(row->status)) {
    co_return fail(fmt::format("Team run {} cannot rebuild a worker while {}", run_id, row->status));
  }
  std::string name;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    // Null covers both a run that is not live and a session that is not its member, so both get
    // the same answer.
    const TeamMember* member = found == runs->end() ? nullptr : find_team_member(found->second.coordinator, session_id);
    if (member == nullptr) co_return fail(fmt::format("{} is not a live member of {}", session_id, run_id));
    if (member->role != TeamRole::kWorker || member->status == TeamMemberStatus::kClosed) {
      co_return fail(std::string("Only a non-closed Team worker can be rebuilt."));
    }
    // Copied out because the member pointer may be used only while the lock is held.
    name = member->name;
  }
  // Checked ahead of the detach, so an unknown mode is refused while the worker's bridges are
  // still in place.
  if (row->mode != "advisory" && row->mode != "strict") {
    co_return fail("unknown persisted Team ownership mode " + row->mode);
  }
  TeamWorkerReopen request{.team_run_id = run_id,
                           .session_id = session_id,
                           .run_project_path = row->project_path,
                           .run_workspace_path = row->workspace_path,
                           .standing_contract = format_worker_prompt(name, row->workspace_path),
                           .native_multi_agent = false,
                           .codex_policy = kTeamWorkerCodexPolicy,
                           .rebuild = true};
  // Detached before the reopen, so that events of the session being replaced no longer reach the
  // run through them.
  co_await detach_team_member_bridges(registry, run_id, session_id);
  auto reopened = co_await reopen_persisted_session(app, core, std::move(request));
  if (!reopened) {
    TeamChangeBatch crashed;
    // The run can leave the registry while the session is being reopened; then there is no crash
    // to record and the caller just gets the reopen error.
    bool live = false;
    {
      auto runs = co_await registry.runs.lock();
      if (auto found = runs->find(run_id); found != runs->end()) {
        crashed = record_member_crash(found->second, session_id, time::unix_millis());
        live = true;
      }
    }
    if (live) co_await advance_team_run(app, tables, registry, run_id, std::move(crashed));
    co_return fail(std::move(reopened.error()));
  }
  // Attached ahead of the recovery, so the run already hears the session when the recovery's
  // messages go out.
  co_await attach_team_member_bridges(app, tables, registry, run_id, session_id);
  TeamChangeBatch recovered;
  {
    auto runs = co_await registry.runs.lock();
    auto found = runs->find(run_id);
    // Reached with the session already reopened: the call fails although the worker was replaced,
    // because no run is left to hand it to.
    if (found == runs->end()) co_return fail(std::string("Team runtime vanished during worker rebuild"));
    recovered = recover_team_member(found->second, session_id, true, time::unix_millis());
  }
  co_await advance_team_run(app, tables, registry, run_id, std::move(recovered));
  auto snapshot = co_await snapshot_live_team_run(registry, run_id);
  if (!snapshot) co_return fail(std::string("Team runtime vanished after worker rebuild"));
  // "rebuilt" tells whether the conversation was replaced, so it can be false on a successful
  // call.
  json::Object worker{{"session", json::encode(reopened->worker)}, {"rebuilt", reopened->conversation_replaced}};
  json::Object answer{{"worker", json::Value(std::move(worker))}, {"snapshot", json::encode(*snapshot)}};
  co_return json::Value(std::move(answer));
}

}  // namespace qz::team
