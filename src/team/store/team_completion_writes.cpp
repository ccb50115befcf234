/*
 * Takes a Team run to its durable end along two paths. A live run is opened for completion by
 * reading its row and closing admission, and later gets its bookkeeping written as a separate
 * step. A stopped run goes through the same stages in one transaction, built from its stored rows.
 * Both paths share one bookkeeping helper, which runs on the caller's connection and reports no
 * failure.
 */
#include "team/store/team_completion_writes.hpp"

#include <optional>
#include <utility>

#include "core/ids/ids.hpp"
#include "storage/database.hpp"
#include "storage/records/team_members.hpp"
#include "storage/records/team_runs.hpp"
#include "storage/transaction.hpp"
#include "team/store/team_control.hpp"
#include "team/store/team_turns.hpp"
#include "team/store/team_verification.hpp"

namespace qz::team {

namespace {

using storage::Connection;
using storage::Transaction;

// A status outside these four, such as "completed", makes the stopped-run path return without
// writing, so finishing the same run twice changes nothing the second time.
bool unfinished_status(std::string_view status) {
  return status == "running" || status == "quota_paused" || status == "draining" || status == "interrupted";
}

// Inside the caller's transaction; each failure is dropped.
void write_completion_bookkeeping(Connection& connection, std::string_view run_id,
                                  const std::vector<std::string>& members, const time::Clock& clock) {
  (void)team::release_team_verification_jobs_of_run(connection, run_id);
  (void)storage::insert_team_event(connection, {"te-" + ids::new_uuid_v4(), std::string(run_id),
                                                time::unix_millis(clock), "run_completed", std::nullopt, "{}"});
  for (const std::string& member : members) {
    (void)storage::set_session_team_role(connection, member, std::nullopt, std::nullopt);
  }
}

}  // namespace

Result<std::optional<storage::TeamRunRow>> open_completion(storage::Database& database, std::string_view run_id,
                                                           std::string_view active_turns_json,
                                                           const time::Clock& clock) {
  using Opening = std::optional<storage::TeamRunRow>;
  return database.with_connection([&](Connection& connection) -> Result<Opening> {
    QZ_TRY(Transaction transaction,
           with_context(Transaction::begin(connection), "Begin Team admission close failed: "));
    QZ_TRY(auto run, storage::get_team_run(connection, run_id));
    // Returning here leaves the transaction uncommitted. The check must come before the control
    // row is ensured, because that call fails for a run without a row, while here a missing run is
    // an ordinary empty result.
    if (!run) return Opening{};
    const std::int64_t now = time::unix_millis(clock);
    QZ_TRY_VOID(team::ensure_team_run_control(connection, run_id, now));
    // The last argument keeps the run's status as it is, so the row read above still matches the
    // store when it is returned.
    QZ_TRY_VOID(team::close_team_admission_in_transaction(connection, run_id, active_turns_json, now, false));
    QZ_TRY_VOID(with_context(transaction.commit(), "Commit Team admission close failed: "));
    return run;
  });
}

void record_run_completion(storage::Database& database, std::string_view run_id,
                           const std::vector<std::string>& members, const time::Clock& clock) {
  (void)database.with_connection([&](Connection& connection) -> Result<void> {
    // The begin result is kept rather than propagated: when it fails, the writes below are still
    // tried, each as a statement of its own, and there is nothing to commit.
    auto transaction = Transaction::begin(connection);
    write_completion_bookkeeping(connection, run_id, members, clock);
    if (transaction.has_value()) (void)transaction->commit();
    return {};
  });
}

Result<StoppedRunFinish> finish_stopped_run_from_rows(storage::Database& database, std::string_view run_id,
                                                      const time::Clock& clock) {
  return database.with_connection([&](Connection& connection) -> Result<StoppedRunFinish> {
    QZ_TRY(Transaction transaction,
           with_context(Transaction::begin(connection), "Begin finishing a stopped Team run failed: "));
    QZ_TRY(auto row, storage::get_team_run(connection, run_id));
    if (!row) return StoppedRunFinish{};
    QZ_TRY(auto control, team::get_team_run_control(connection, run_id));
    // A run that is "interrupted" with admission "closing" passes and is finished. A "running" run
    // with admission "open", or one without a control row, returns has_row true and no members.
    if (!unfinished_status(row->status) || !control || control->admission_state == "open") {
      return StoppedRunFinish{true, std::nullopt};
    }
    QZ_TRY(auto members, storage::list_team_members(connection, run_id));
    const std::int64_t now = time::unix_millis(clock);
    QZ_TRY_VOID(team::reconcile_active_team_turns(connection, run_id, now));
    // This moves "closing" to "closed" and accepts a row that is already "closed", so either state
    // goes on to the status write.
    QZ_TRY_VOID(team::finish_team_admission_close(connection, run_id, now));
    QZ_TRY_VOID(storage::set_team_run_status(connection, run_id, "completed", time::unix_millis(clock)));
    std::vector<std::string> sessions;
    sessions.reserve(members.size());
    for (const auto& member : members) sessions.push_back(member.session_id);
    // A failed bookkeeping write is not reported here, and the commit is still tried with the
    // status change in it.
    write_completion_bookkeeping(connection, run_id, sessions, clock);
    QZ_TRY_VOID(with_context(transaction.commit(), "Commit finishing a stopped Team run failed: "));
    return StoppedRunFinish{true, std::move(sessions)};
  });
}

}  // namespace qz::team
