/*
 * Applies a batch of run changes to the database and returns what the caller must still act on:
 * the events and the verification outcomes the store refused. record_team_batch first copies the
 * board under the runs lock, if the batch persists it, and releases the lock before any database
 * work. It then hands one job to on_team_database, which walks the changes in order and works only
 * on values it owns. Single write failures do not end the walk.
 */
#include "team/waves/team_batch_recording.hpp"

#include <algorithm>
#include <limits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/ids/ids.hpp"
#include "core/json/codec.hpp"
#include "core/log/log.hpp"
#include "core/time/clock.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "team/state/team_registry.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_database_job.hpp"
#include "team/store/team_tasks.hpp"
#include "team/store/team_verification.hpp"

namespace qz::team {

namespace {

constexpr std::string_view kBatchLog = "quillarbor_lib::commands::team";

// A snapshot of plain values, so the database job needs neither the runs lock nor the live run,
// which may change or leave the table meanwhile.
struct BoardCopy {
  std::vector<TeamTask> tasks;
  std::vector<std::pair<std::string, std::string>> members;  // session id, status
};

// Turns a failed write into a log line and nothing more, which is what lets the callers go on to
// the next write. `what` names the write in that line.
void warn_on_failure(const Result<void>& written, std::string_view what, const std::string& run_id) {
  if (!written) QZ_LOG_WARN(kBatchLog, "[team {}] {} not written: {}", run_id, what, written.error().display());
}

// Writes each task under the id run id, colon, label: run "r1" with label "t2" gives "r1:t2". The
// claim changes in record_team_batch build the same id, so the two forms must change together.
void persist_board(storage::Database& database, const std::string& run_id, const BoardCopy& board, std::int64_t now) {
  for (const TeamTask& task : board.tasks) {
    const std::string id = run_id + ":" + task.label;
    team::TeamTaskRow row{id,
                             run_id,
                             task.label,
                             task.title,
                             task.goal,
                             json::encode_text(task.files),
                             json::encode_text(task.depends_on),
                             static_cast<std::int64_t>(task.wave_index),
                             std::string(team_task_status_text(task.status)),
                             task.assigned,
                             task.summary,
                             task.assignment_generation,
                             now,
                             now};
    warn_on_failure(team::upsert_team_task(database, row), "task row", run_id);
    const std::string status(team_task_status_text(task.status));
    // The assignee is passed even when there is none, as nullopt, so this call is made for
    // unassigned tasks too.
    warn_on_failure(
        team::update_team_task_assignment(
            database, id, task.assigned ? std::optional<std::string_view>(*task.assigned) : std::nullopt, status, now),
        "task assignment", run_id);
    // A task without a summary makes no result write at all, rather than one with an empty text.
    if (task.summary) {
      warn_on_failure(team::set_team_task_status(database, id, status, *task.summary, now), "task result", run_id);
    }
  }
  // The last argument is the closing time. A board write leaves it out; only a SetMemberStatus
  // change can supply one.
  for (const auto& [session_id, status] : board.members) {
    warn_on_failure(storage::update_team_member_status_by_session(database, run_id, session_id, status, std::nullopt),
                    "member status", run_id);
  }
}

}  // namespace

boost::asio::awaitable<TeamBatchRecord> record_team_batch(TeamRegistry& registry, storage::Database& database,
                                                          std::string run_id, TeamChangeBatch batch) {
  // Nothing to write means neither the lock nor a database job is needed.
  if (batch.changes.empty()) co_return TeamBatchRecord{};
  BoardCopy board;
  if (batch.persists_tasks()) {
    auto runs = co_await registry.runs.lock();
    // A run that left the table has no board to persist; its other writes stand.
    if (auto found = runs->find(run_id); found != runs->end()) {
      // The copy shows the board as it is at this moment, not as it was when the batch was put
      // together. If a batch holds several PersistTasks, they all write this same copy.
      board.tasks = found->second.coordinator.tasks;
      for (const TeamMember& member : found->second.coordinator.members) {
        board.members.emplace_back(member.session_id, std::string(team_member_status_text(member.status)));
      }
    }
  }
  // The job owns all it uses, since it runs apart from this coroutine's locals. run_id is copied
  // rather than moved because the failure log after the await still needs it.
  auto write = [run_id, board = std::move(board),
                changes = std::move(batch.changes)](storage::Database& db) -> Result<TeamBatchRecord> {
    // One time for the whole batch, so an event's row and its returned copy carry the same
    // timestamp.
    const std::int64_t now = time::unix_millis();
    TeamBatchRecord record;
    for (const TeamStoreChange& change : changes) {
      if (std::holds_alternative<PersistTasks>(change)) {
        persist_board(db, run_id, board, now);
      } else if (const auto* event = std::get_if<TeamEventChange>(&change)) {
        warn_on_failure(
            storage::insert_team_event(db, {run_id + "-" + ids::new_uuid_v4(), run_id, now, std::string(event->kind),
                                            event->actor_session_id, event->payload}),
            "event", run_id);
        // Added even after a failed insert, which only logs, so the caller still has the event to
        // emit.
        record.events.push_back({now, std::string(event->kind), event->actor_session_id, event->payload});
      } else if (const auto* member = std::get_if<SetMemberStatus>(&change)) {
        warn_on_failure(storage::update_team_member_status_by_session(
                            db, run_id, member->session_id, member->status,
                            member->stamp_closed_at ? std::optional<std::int64_t>(now) : std::nullopt),
                        "member status", run_id);
      } else if (const auto* run = std::get_if<SetRunStatus>(&change)) {
        warn_on_failure(storage::set_team_run_status(db, run_id, run->status, std::nullopt), "run status", run_id);
      } else if (const auto* released = std::get_if<ReleaseTaskClaims>(&change)) {
        (void)team::release_team_claims_for_task(db, run_id + ":" + released->task, now);
      } else if (const auto* fenced = std::get_if<ReplaceTaskClaims>(&change)) {
        // Every claim replacement hands out a new assignment: its first write
        // is checked against the base afresh.
        auto cleared = team::clear_team_write_lease(db, run_id, fenced->session_id, fenced->generation);
        // A failed clear does not hold back the claim replacement below; both are tried and each
        // logs its own failure.
        if (!cleared) {
          QZ_LOG_WARN(kBatchLog, "[team {}] could not clear the write lease of {} generation {}: {}", run_id,
                      fenced->session_id, fenced->generation, cleared.error().display());
        }
        auto replaced = team::replace_team_claims(db, run_id, run_id + ":" + fenced->task, fenced->session_id,
                                                     fenced->generation, fenced->globs, now);
        if (!replaced) {
          QZ_LOG_WARN(kBatchLog, "[team {}] could not fence claims for {} generation {}: {}", run_id, fenced->task,
                      fenced->generation, replaced.error().display());
        }
      } else if (const auto* verified = std::get_if<CompleteVerification>(&change)) {
        // The batch counts waves unsigned, the store signed. Clamping keeps a huge value positive:
        // 2^63 becomes 2^63 - 1 instead of wrapping to a negative number.
        const auto wave = static_cast<std::int64_t>(
            std::min<std::uint64_t>(verified->wave, std::numeric_limits<std::int64_t>::max()));
        // Starts out as success, so an outcome that came from the cache skips the job completion
        // and goes straight on to the cache write below.
        Result<void> completed{};
        if (!verified->from_cache) {
          completed = team::complete_team_verification_job(db, verified->fingerprint, run_id, wave,
                                                              verified->status, verified->verdict_json, now);
        }
        if (!completed) {
          const std::string error = completed.error().display();
          QZ_LOG_ERROR(kBatchLog, "[team {}] verifier evidence was not durably owned: {}", run_id, error);
          const std::string payload = fmt::format("{{\"wave\":{},\"fingerprint\":{},\"error\":{}}}", verified->wave,
                                                  json_string_literal(verified->fingerprint),
                                                  json_string_literal(error));
          (void)storage::insert_team_event(db, {"te-" + ids::new_uuid_v4(), run_id, now,
                                                "verification_persistence_failed", std::nullopt, payload});
          // The caller learns of the refusal through the record. The `continue` then skips the
          // cache write, so an outcome the job store refused is not cached under this run and
          // wave.
          record.unowned_verifications.push_back({verified->wave, verified->fingerprint, error});
          continue;
        }
        // Reached by cached outcomes as well as by newly completed ones. The job above is already
        // settled, so a failure here costs only the cache entry and is logged as a warning.
        auto mirrored = team::upsert_team_verification_cache(
            db, {run_id, wave, verified->fingerprint, verified->status, verified->verdict_json, now, now});
        if (!mirrored) {
          QZ_LOG_WARN(kBatchLog, "[team {}] could not mirror verifier evidence: {}", run_id,
                      mirrored.error().display());
        }
      }
    }
    return record;
  };
  auto recorded = co_await on_team_database(database, std::move(write));
  // The job returns success whatever its single writes did, so an error here concerns the job as a
  // whole. The caller then gets an empty record, the same as for an empty batch.
  if (!recorded) {
    QZ_LOG_WARN(kBatchLog, "[team {}] batch not written: {}", run_id, recorded.error());
    co_return TeamBatchRecord{};
  }
  co_return std::move(*recorded);
}

}  // namespace qz::team
