#include "team/admission/team_turn_admission.hpp"

#include <fmt/format.h>

#include "core/ids/ids.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_runs.hpp"
#include "team/admission/turn_attribution.hpp"
#include "team/economics/team_capacity.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_metrics.hpp"
#include "team/store/team_turn_store.hpp"
#include "team/store/team_turns.hpp"

namespace qz::team {

namespace {

using Admitted = Result<std::optional<TeamTurnAdmission>, std::string>;

constexpr double kReworkBudgetPercent = 15.0;

std::string shown(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

// The run both bindings agree on; none when the session is in no run.
Result<std::optional<std::string>, std::string> agreed_run(const std::string& session_id,
                                                           const std::optional<std::string>& live,
                                                           const DurableTeamIdentity& durable) {
  const std::optional<std::string> run = durable ? durable->first : std::nullopt;
  const std::optional<std::string> role = durable ? durable->second : std::nullopt;
  if (run.has_value() != role.has_value() || (role && *role != "lead" && *role != "worker")) {
    return fail(fmt::format("Session {} has inconsistent durable Team identity: run={}, role={}", session_id,
                            shown(run), shown(role)));
  }
  if (!live && !run) return std::optional<std::string>{};
  if (!live) {
    return fail(fmt::format("Session {} belongs to Team run {} but has no live admission binding", session_id, *run));
  }
  if (!run) {
    return fail(fmt::format("Session {} is indexed in Team run {} without durable ownership", session_id, *live));
  }
  if (*live != *run) {
    return fail(fmt::format("Session {} Team binding mismatch: live={}, durable={}", session_id, *live, *run));
  }
  return run;
}

std::string usage_mode(const TeamMemberUsage* usage) {
  if (usage == nullptr || !usage->fast_mode) return "unknown";
  return *usage->fast_mode ? "fast" : "standard";
}

boost::asio::awaitable<Result<std::string, std::string>> admit_in_run(
    TeamRegistry& registry, storage::Database& database, const std::string& run_id, const std::string& session_id,
    const std::string& turn_kind, const std::string& durable_role);

}  // namespace

bool is_rework_turn_kind(std::string_view turn_kind) {
  return turn_kind == "reask" || turn_kind == "recovery" || turn_kind == "verification_reask" ||
         turn_kind == "ownership_correction";
}

boost::asio::awaitable<Admitted> admit_team_member_turn(TeamRegistry& registry, storage::Database& database,
                                                        std::string session_id, std::string turn_kind) {
  auto step1 = [session_id](storage::Database& db) { return storage::get_session_team_role(db, session_id); };
  QZ_CO_TRY(DurableTeamIdentity durable, co_await on_team_database(database, std::move(step1)));
  co_return co_await admit_team_member_turn(registry, database, std::move(session_id), std::move(turn_kind),
                                            std::move(durable));
}

boost::asio::awaitable<Admitted> admit_team_member_turn(TeamRegistry& registry, storage::Database& database,
                                                        std::string session_id, std::string turn_kind,
                                                        DurableTeamIdentity durable) {
  const std::optional<std::string> live = co_await find_team_run_for_session(registry, session_id);
  QZ_CO_TRY(std::optional<std::string> agreed, agreed_run(session_id, live, durable));
  if (!agreed) co_return std::optional<TeamTurnAdmission>{};
  const std::string run_id = *agreed;
  QZ_CO_TRY(std::string turn_id,
            co_await admit_in_run(registry, database, run_id, session_id, turn_kind, *durable->second));
  // The turn is admitted (its metrics were refreshed with the row); the slot
  // stays with the row until the turn ends.
  co_return std::optional<TeamTurnAdmission>{TeamTurnAdmission{run_id, std::move(turn_id)}};
}

namespace {

// What the database part of an admission needs from the run's live entry,
// copied under the run table's lock.
struct AdmissionRow {
  team::TeamTurnRecord turn;
  bool slot_free = false;
};

struct AdmissionRefusal {
  std::string text;
  // The ledger refused the row after the slot was granted: the slot is
  // given back, which may lower the run's cap to its occupancy.
  bool at_ledger = false;
  [[nodiscard]] const std::string& display() const { return text; }
};

using AdmissionWritten = std::pair<std::string, std::optional<team::TeamRuntimeMetrics>>;

// The admission's database part, in the order its refusals are reported:
// the control row, the rework budget, the slot decided under the lock, the
// ledger row with the control row's epoch, and the metrics the row changed.
// One blocking job: each hop to the pool and back costs more than the reads.
Result<AdmissionWritten, AdmissionRefusal> write_admitted_turn(storage::Database& db, AdmissionRow row) {
  const auto refuse = [](std::string text) { return fail(AdmissionRefusal{std::move(text)}); };
  const std::string& run_id = row.turn.run_id;
  auto control = team::get_team_run_control(db, run_id);
  if (control && !*control) {
    // The row exists for every registered run; it is made only when
    // missing, so an admission writes nothing before its ledger row.
    if (auto ensured = team::ensure_team_run_control(db, run_id, time::unix_millis()); !ensured) {
      return refuse(ensured.error().display());
    }
    control = team::get_team_run_control(db, run_id);
  }
  if (!control) return refuse(control.error().display());
  if (!*control) return refuse(fmt::format("Team run {} has no durable admission fence", run_id));
  if ((*control)->admission_state != "open") {
    return refuse(
        fmt::format("Team run {} admission is {}; no new model turn may start", run_id, (*control)->admission_state));
  }
  if (row.turn.rework) {
    auto metrics = team::read_team_runtime_metrics(db, run_id, time::unix_millis());
    if (!metrics) return refuse(metrics.error().display());
    if (metrics->unknown_usage_turns > 0) {
      return refuse(fmt::format("Team run {} rework usage is unknown; no additional rework turn may start", run_id));
    }
    if (metrics->rework_percent && *metrics->rework_percent >= kReworkBudgetPercent) {
      return refuse(fmt::format("Team run {} rework budget is exhausted; no additional rework turn may start", run_id));
    }
  }
  if (!row.slot_free) {
    return refuse(
        fmt::format("Team global model-turn cap rejected {}; the lead reserve is protected", row.turn.session_id));
  }
  row.turn.cancellation_epoch = (*control)->cancellation_epoch;
  row.turn.started_at = time::unix_millis();
  if (auto inserted = team::begin_team_turn(db, row.turn); !inserted) {
    return fail(AdmissionRefusal{inserted.error().display(), true});
  }
  // The refresh after the admission, read while the connection is at hand;
  // it is bookkeeping, so a failed read only leaves the last figures.
  auto metrics = team::read_team_runtime_metrics(db, run_id, time::unix_millis());
  std::optional<team::TeamRuntimeMetrics> refreshed;
  if (metrics) refreshed = std::move(*metrics);
  return std::pair{std::move(row.turn.id), std::move(refreshed)};
}

// Steps under the run table's lock, which is held to the ledger row: the cap
// check, the slot and the durable row are one step against every other
// admission and rollback.
boost::asio::awaitable<Result<std::string, std::string>> admit_in_run(
    TeamRegistry& registry, storage::Database& database, const std::string& run_id, const std::string& session_id,
    const std::string& turn_kind, const std::string& durable_role) {
  std::optional<team::TeamRuntimeMetrics> refreshed;
  std::string turn_id;
  {
    auto runs = co_await registry.runs.lock();
    auto entry = runs->find(run_id);
    if (entry == runs->end()) co_return fail(fmt::format("Team run {} has no live admission controller", run_id));
    TeamRunState& run = entry->second;
    TeamMember* member = find_team_member(run.coordinator, session_id);
    if (member == nullptr) co_return fail(fmt::format("Session {} is not in Team run {}", session_id, run_id));
    const bool worker = member->role == TeamRole::kWorker;
    const std::string live_role = worker ? "worker" : "lead";
    if (live_role != durable_role) {
      co_return fail(
          fmt::format("Session {} Team role mismatch: live={}, durable={}", session_id, live_role, durable_role));
    }
    if (member->status != TeamMemberStatus::kIdle && member->status != TeamMemberStatus::kWorking) {
      co_return fail(fmt::format("Team member {} is {}; no new model turn may start", session_id,
                                 team_member_status_text(member->status)));
    }

    std::vector<TeamTaskAssignment> tasks;
    for (const TeamTask& task : run.coordinator.tasks) tasks.push_back({task.label, task.assignment_generation});
    std::optional<std::uint64_t> wave;
    if (run.coordinator.pending_verification) wave = run.coordinator.pending_verification->wave;
    const TurnAttribution attribution =
        default_turn_attribution(match_turn_task(member->current_task, tasks),
                                 worker ? TeamMemberRole::kWorker : TeamMemberRole::kLead, turn_kind, wave);

    const auto usage_entry = run.runtime.member_usage.find(session_id);
    const TeamMemberUsage* usage = usage_entry == run.runtime.member_usage.end() ? nullptr : &usage_entry->second;
    AdmissionRow row;
    // Decided here and reported in its turn: nothing else changes the run
    // while its table is held.
    row.slot_free = can_admit_root_turn(run.runtime, session_id);
    team::TeamTurnRecord& turn = row.turn;
    turn.id = "tt-" + ids::new_uuid_v4();
    turn.run_id = run_id;
    turn.session_id = session_id;
    turn.provider_turn_id = "root";
    turn.member_role = live_role;
    turn.task_id = attribution.task_id;
    turn.assignment_generation = attribution.assignment_generation;
    turn.turn_kind = turn_kind;
    turn.model = usage && usage->model ? *usage->model : "unknown";
    turn.effort = usage && usage->effort ? *usage->effort : "unknown";
    turn.mode = usage_mode(usage);
    turn.rework = attribution.assignment_generation > 1 || is_rework_turn_kind(turn_kind);
    turn.status = "active";
    // The job touches only its copy of the row; the entry stays with this
    // coroutine, which holds the table until the job is back.
    auto step2 = [&database, row = std::move(row)]() mutable { return write_admitted_turn(database, std::move(row)); };
    auto joined = co_await rt::run_blocking(std::move(step2));
    if (!joined) co_return fail("The database task could not be completed: " + joined.error().display());
    if (!*joined) {
      if (joined->error().at_ledger) end_root_turn(run.runtime, session_id);
      co_return fail(std::move(joined->error().text));
    }
    AdmissionWritten& written = **joined;
    // The row is in: the slot joins it before anyone else sees the run, so
    // the decision taken above still holds.
    (void)admit_root_turn(run.runtime, session_id);
    turn_id = std::move(written.first);
    refreshed = std::move(written.second);
  }
  if (refreshed) co_await remember_team_runtime_metrics(registry, run_id, std::move(*refreshed));
  co_return turn_id;
}

}  // namespace

boost::asio::awaitable<Result<void, std::string>> roll_back_team_turn(TeamRegistry& registry,
                                                                      storage::Database& database,
                                                                      const TeamTurnAdmission& admission,
                                                                      std::string session_id) {
  const std::string run_id = admission.run_id;
  auto step5 = [run_id, session_id](storage::Database& db) {
    return team::finish_team_turn(
        db,
        {.run_id = run_id, .session_id = session_id, .status = "dispatch_failed", .completed_at = time::unix_millis()});
  };
  QZ_CO_TRY(auto finished, co_await on_team_database(database, std::move(step5)));
  if (!finished || finished->id != admission.turn_id) {
    co_return fail(fmt::format("Team dispatch rollback lost attribution row {}", admission.turn_id));
  }
  {
    auto runs = co_await registry.runs.lock();
    if (auto entry = runs->find(run_id); entry != runs->end()) end_root_turn(entry->second.runtime, session_id);
  }
  QZ_CO_TRY_VOID(co_await refresh_team_runtime_metrics(registry, database, run_id));
  co_return Result<void, std::string>{};
}

boost::asio::awaitable<Result<void, std::string>> finish_team_member_turn(storage::Database& database,
                                                                          std::string run_id, std::string session_id) {
  auto step6 = [run_id, session_id](storage::Database& db) -> Result<void> {
    QZ_TRY_VOID(team::finish_team_turn(
        db, {.run_id = run_id, .session_id = session_id, .status = "completed", .completed_at = time::unix_millis()}));
    return Result<void>{};
  };
  QZ_CO_TRY_VOID(co_await on_team_database(database, std::move(step6)));
  co_return Result<void, std::string>{};
}

}  // namespace qz::team
