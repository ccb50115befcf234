/*
 * Goes through the active ledger rows one after another and settles those it can prove finished. A
 * decoded, verified finish-branch run passes through Git evidence, source session, worktree,
 * proposed revision, transition proofs and store write, in that order; a failing step ends that
 * run's path with a reason, which the walk logs before it takes the next row. The ledger write
 * comes last, so a run that stops earlier keeps its stored row, though its session may already be
 * closed or its worktree moved by then. Git, file system and database steps written here go
 * through the blocking pool, while the live tables are asked from the coroutine itself.
 */
#include "merge_integration/ledger_reconciliation.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "agents/session_tables/live_agents.hpp"
#include "agents/session_tables/live_sessions.hpp"
#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "core/white_space.hpp"
#include "merge_integration/git_proofs.hpp"
#include "merge_integration/path_identity.hpp"
#include "merge_integration/receipt_transition.hpp"
#include "merge_integration/store/merge_integration_store.hpp"
#include "merge_integration/store/merge_run_quarantine.hpp"
#include "storage/database.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/records/session_rows.hpp"
#include "storage/records/session_updates.hpp"
#include "worktree/quarantine/debris_quarantine.hpp"
#include "worktree/registry/worktree_registry.hpp"

namespace qz::merge_integration {
namespace {

constexpr const char* kTarget = "quillarbor_lib::commands::merge_integration";

using storage::MergeIntegrationRun;
using Reason = std::string;

// Runs a blocking job that itself returns a Result<T, Reason>. Two failures can come back: the
// pool's own, turned into text here, and the job's, handed on unchanged. Callers thus see one
// Result and can leave with QZ_CO_TRY.
template <class T, class Job>
boost::asio::awaitable<Result<T, Reason>> on_pool(Job job) {
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value()) co_return fail(fmt::format("startup sweep task failed: {}", done.error().display()));
  co_return std::move(*done);
}

// Step 7: the evidence; whether the source branch is gone.
Result<bool, Reason> prove_evidence(const MergeIntegrationRun& run) {
  // The base head read by this proof is passed to the next one, so both judge the same commit. The
  // second returns a reason when it refuses, so a value there means failure.
  QZ_TRY(auto proof, prove_exact_source_integration(run));
  if (auto refused = prove_proposed_merge_commit(run, proof.live_base_head)) return fail(std::move(*refused));
  return !proof.source_ref_exists;
}

// kStale stands for every stored session that is not fully closed; it does not say that nobody
// uses the session. That is settled later by the live tables and the process probe.
enum class SessionState : std::uint8_t { kClosed, kStale };

// Searches the stored rows for the id and judges the first match. Blocking, so it is called
// through on_pool.
Result<SessionState, Reason> find_source_session(storage::Database& database, const std::string& session_id) {
  auto rows = storage::list_session_rows(database);
  if (!rows.has_value()) return fail(fmt::format("couldn't read the durable source session: {}", rows.error().display()));
  for (const auto& row : *rows) {
    if (row.id != session_id) continue;
    // The status alone is not enough: a row with status "closed" but an absent or blank closed_at
    // counts as stale and goes through the closing step as well.
    const bool closed = row.status == "closed" && row.closed_at.has_value() && !is_blank(*row.closed_at);
    return closed ? SessionState::kClosed : SessionState::kStale;
  }
  // A missing row is a failure, not a closed session: without it there is no record to judge, so
  // the run stays active.
  return fail(std::string("the durable source session no longer exists"));
}

// Expects that the caller has already found the session in neither live table. What is left to
// rule out is a process outside those tables, which is the probe's part.
Result<void, Reason> close_stale_session(storage::Database& database, const MergeIntegrationRun& run,
                                         const ProcessAbsenceProbe& probe) {
  // The probe answers with a reason when it cannot vouch for absence, and with nothing when it
  // can. It has to come before the two writes, or a session still in use would be recorded as
  // closed.
  if (auto reason = probe(run.session_id)) return fail(std::move(*reason));
  auto closed = storage::mark_session_row_closed_if_stale(database, run.session_id,
                                                          storage::merge_integration_timestamp_now());
  if (!closed.has_value()) {
    return fail(fmt::format("couldn't durably close the source session: {}", closed.error().display()));
  }
  auto cleared = storage::set_session_was_open(database, run.session_id, false);
  if (!cleared.has_value()) {
    return fail(fmt::format("couldn't clear the source session open flag: {}", cleared.error().display()));
  }
  QZ_LOG_INFO(kTarget, "[merge-integration] startup sweep durably closed stale source session {} of receipt {}",
              run.session_id, run.id);
  return {};
}

// Step 9: the cleanup disposition of the source worktree.
Result<std::string, Reason> settle_worktree(const MergeIntegrationRun& run) {
  // With the error_code form, exists() returns false both for a missing path and for a failed
  // lookup. Only the missing path leaves the code clear, so the code is tested first; otherwise an
  // unreadable path would be reported as "removed".
  std::error_code error;
  const bool exists = std::filesystem::exists(run.worktree_path, error);
  if (error) return fail(fmt::format("couldn't inspect the source worktree path: {}", error.message()));
  if (!exists) return std::string("removed");
  auto registry = worktree::list_worktree_registry(run.project_path);
  if (!registry.has_value()) return fail(fmt::format("couldn't verify the Git worktree registry: {}", registry.error()));
  // Two separate signs keep a checkout: Git names the path as its own top level, or the registry
  // lists the same directory. The registry is compared by directory identity rather than text,
  // since one directory can be spelled in several ways.
  bool live = is_git_checkout_top_level(run.worktree_path);
  for (const auto& entry : *registry) live = live || is_same_directory(entry.path, run.worktree_path);
  if (live) return fail(std::string("the source worktree is still a live Git checkout; the receipt stays driveable in-app"));
  // Reached only when neither sign of a live checkout was found. A failed move does not fail the
  // step: the files stay where they are and the run can still complete, as "kept_debris".
  auto moved = worktree::quarantine_worktree_debris(run.project_path, run.worktree_path);
  if (!moved.has_value()) {
    QZ_LOG_WARN(kTarget, "[merge-integration] startup sweep couldn't quarantine receipt debris {}: {}",
                run.worktree_path, moved.error());
    return std::string("kept_debris");
  }
  QZ_LOG_INFO(kTarget, "[merge-integration] startup sweep quarantined receipt debris {} -> {}", run.worktree_path,
              moved->string());
  return std::string("quarantined");
}

// Works on its own copy, because the stored run is still needed unchanged as the starting side of
// the transition proof.
MergeIntegrationRun completed_revision(MergeIntegrationRun run, bool branch_gone, const std::string& disposition) {
  run.phase = "completed";
  run.status = "completed";
  run.resume_phase = "cleanup";
  run.session_closed = true;
  // The flag can only go from false to true: a deletion recorded earlier stays recorded even if a
  // branch of that name exists now.
  run.branch_deleted = run.branch_deleted || branch_gone;
  run.cleanup_disposition = disposition;
  run.error.reset();
  run.updated_at = storage::merge_integration_timestamp_now();
  if (disposition == "removed") {
    run.message = fmt::format(
        "Verified merge of {} into {} reconciled at startup: the source worktree was already removed.",
        run.source_branch, run.base_branch);
  } else if (disposition == "quarantined") {
    run.message = fmt::format(
        "Verified merge of {} into {} reconciled at startup: leftover worktree debris was quarantined for aged "
        "cleanup.",
        run.source_branch, run.base_branch);
  } else {
    // Of the three dispositions settle_worktree returns, this branch serves "kept_debris"; a new
    // one would also get this warning text unless it is given a branch of its own.
    run.message = fmt::format(
        "Verified merge of {} into {} reconciled at startup with a warning: leftover worktree debris could not be "
        "reclaimed and was kept on disk.",
        run.source_branch, run.base_branch);
  }
  return run;
}

// Steps 7 to 12 of one verified finish-branch run: the disposition stored,
// or the reason it stays active.
boost::asio::awaitable<Result<std::string, Reason>> complete_verified_receipt(storage::Database* database,
                                                                              agents::LiveSessions& live_sessions,
                                                                              agents::LiveAgents& live_agents,
                                                                              storage::StoredMergeIntegrationRun stored,
                                                                              ProcessAbsenceProbe probe) {
  // The jobs below capture copies of the run, so work on a pool thread does not read this
  // coroutine's variables.
  const MergeIntegrationRun run = stored.run;
  auto evidence = [run] { return prove_evidence(run); };
  QZ_CO_TRY(const bool branch_gone, co_await on_pool<bool>(std::move(evidence)));
  auto find = [database, id = run.session_id] { return find_source_session(*database, id); };
  QZ_CO_TRY(const SessionState session, co_await on_pool<SessionState>(std::move(find)));
  // A session already closed in the database skips both the live check and the closing.
  if (session == SessionState::kStale) {
    bool live = false;
    {
      // The inner scope releases this table before the co_await on the agents' lock, so the two
      // are not held together and the coroutine does not suspend while holding it.
      auto sessions = live_sessions.lock();
      live = sessions->contains(run.session_id);
    }
    if (!live) {
      // Asked only when the session table has no entry; being in either table is enough to refuse.
      auto agents = co_await live_agents.lock();
      live = agents->contains(run.session_id);
    }
    if (live) co_return fail(std::string("the source session is still live in this instance"));
    auto close = [database, run, probe] { return close_stale_session(*database, run, probe); };
    QZ_CO_TRY_VOID(co_await on_pool<void>(std::move(close)));
  }
  auto settle = [run] { return settle_worktree(run); };
  QZ_CO_TRY(const std::string disposition, co_await on_pool<std::string>(std::move(settle)));
  MergeIntegrationRun completed = completed_revision(run, branch_gone, disposition);
  // Must follow the worktree step, since the proposed revision carries its disposition. The proof
  // compares the stored run with that revision, and its result goes along with the write.
  auto prove = prove_receipt_transition(*database, live_sessions, live_agents, stored, completed, probe);
  QZ_CO_TRY(const auto proofs, co_await std::move(prove));
  // The revision handed over is the one the listing read, not one read again here, so the write
  // refers to the same row state the proofs started from.
  auto persist = [database, completed, revision = stored.revision, proofs]() -> Result<void, Reason> {
    auto persisted = merge_integration::persist_merge_integration_revision(*database, completed, revision, proofs);
    if (!persisted.has_value()) return fail(persisted.error().display());
    return {};
  };
  QZ_CO_TRY_VOID(co_await on_pool<void>(std::move(persist)));
  co_return disposition;
}

}  // namespace

boost::asio::awaitable<LedgerSweepCounts> reconcile_merge_integration_ledger_at_startup(
    storage::Database& main_database, agents::LiveSessions& live_sessions, agents::LiveAgents& live_agents,
    ProcessAbsenceProbe probe) {
  // Each listed row raises exactly one counter. With one undecodable row moved away, one
  // unverified run, one verified run of another intent and two finish-branch runs of which one
  // fails its evidence, the result is completed 1, quarantined 1, left active 3.
  LedgerSweepCounts counts;
  storage::Database* database = &main_database;
  auto list = [database] { return storage::list_active_merge_integration_entries(*database); };
  auto listed = co_await rt::run_blocking(std::move(list));
  // The outer result is the pool's, the inner one the store's. If either fails there is nothing to
  // walk, and the counts go back as zeros.
  if (!listed.has_value() || !listed->has_value()) {
    QZ_LOG_ERROR(kTarget, "[merge-integration] startup sweep couldn't list the active ledger: {}",
                 listed.has_value() ? listed->error().display() : listed.error().display());
    co_return counts;
  }
  for (auto& entry : **listed) {
    if (!entry.decoded.has_value()) {
      // An entry without a decoded run is taken to carry its decode_failure; that text becomes the
      // quarantine reason.
      auto quarantine = [database, id = entry.run_id, reason = *entry.decode_failure] {
        return merge_integration::quarantine_merge_integration_run(*database, id, reason);
      };
      auto moved = co_await rt::run_blocking(std::move(quarantine));
      if (moved.has_value() && moved->has_value()) {
        ++counts.quarantined;
        QZ_LOG_ERROR(kTarget,
                     "[merge-integration] startup sweep quarantined undecodable ledger row run={} (bytes preserved in "
                     "merge_integration_runs_quarantine): {}",
                     entry.run_id, *entry.decode_failure);
      } else {
        ++counts.left_active;
        QZ_LOG_ERROR(kTarget, "[merge-integration] startup sweep couldn't quarantine undecodable ledger row run={}: {}",
                     entry.run_id, moved.has_value() ? moved->error().display() : moved.error().display());
      }
      continue;
    }
    const MergeIntegrationRun& run = *entry.decoded;
    // Without a verified integration there is no merge to prove, so neither the session nor the
    // worktree of such a run is touched.
    if (!run.integration_verified) {
      ++counts.left_active;
      QZ_LOG_INFO(kTarget,
                  "[merge-integration] startup sweep left unverified receipt active (driveable or cancellable in-app): "
                  "run={} intent={} phase={} status={}",
                  run.id, run.intent, run.phase, run.status);
      continue;
    }
    // Completing closes the session and clears the worktree away, which fits only a run meant to
    // finish its branch.
    if (run.intent != "finish_branch") {
      ++counts.left_active;
      QZ_LOG_INFO(kTarget,
                  "[merge-integration] startup sweep left verified keep-open receipt active (driveable in-app): run={} "
                  "phase={} status={}",
                  run.id, run.phase, run.status);
      continue;
    }
    // Copies the run out of the entry, so the reference used by the log lines below stays valid
    // after the move.
    storage::StoredMergeIntegrationRun stored{.run = run, .revision = entry.revision};
    auto done = co_await complete_verified_receipt(database, live_sessions, live_agents, std::move(stored), probe);
    if (!done.has_value()) {
      ++counts.left_active;
      QZ_LOG_WARN(kTarget, "[merge-integration] startup sweep left verified receipt {} active: {}", run.id, done.error());
      continue;
    }
    ++counts.completed;
    QZ_LOG_INFO(kTarget,
                "[merge-integration] startup sweep completed verified receipt run={} with cleanup disposition {}; "
                "repository ownership released",
                run.id, *done);
  }
  co_return counts;
}

}  // namespace qz::merge_integration
