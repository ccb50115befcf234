/*
 * Moves a merge integration receipt through its life: first reservation, later revisions, forced
 * release, dismissal, and reading it back. A reservation or revision passes its gates, gathers
 * proofs from live Git and session state, and hands the run with those proofs to the store on the
 * blocking pool. Since the writing coroutines hold the lifecycle lock from before their first
 * check until after the store call, what was proven is still what other holders of that lock see
 * when the row is written. The two readers take no lock and run on the calling thread.
 */
#include "merge_integration/receipt_commands.hpp"

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/log/log.hpp"
#include "core/runtime/blocking_pool.hpp"
#include "merge_integration/branch_arguments.hpp"
#include "merge_integration/git_proofs.hpp"
#include "merge_integration/receipt_transition.hpp"
#include "merge_integration/repository_mutation_guard.hpp"
#include "merge_integration/store/merge_integration_store.hpp"
#include "sessions/integration_admission.hpp"
#include "settings/narrow_readers.hpp"
#include "storage/database.hpp"
#include "storage/merge_integration/merge_integration_codec.hpp"
#include "storage/merge_integration/merge_integration_rules.hpp"
#include "storage/records/merge_integration_ledger.hpp"

namespace qz::merge_integration {
namespace {

constexpr const char* kTarget = "quillarbor_lib::commands::merge_integration";

using storage::MergeIntegrationRun;
using storage::MergeIntegrationTransitionProofs;
using storage::SourceRefState;
using storage::StoredMergeIntegrationRun;
using Stored = Result<StoredMergeIntegrationRun, std::string>;

// A blocking store or Git call on the pool, its AppError shown as text.
template <class T, class Job>
boost::asio::awaitable<Result<T, std::string>> on_pool(Job job) {
  // Two results are nested here: the outer one says whether the pool ran the job at all, the inner
  // one is the job's own answer. An outer failure gets the "task failed" prefix, while an inner
  // one keeps its own text, so callers can add a prefix of their own.
  auto done = co_await rt::run_blocking(std::move(job));
  if (!done.has_value()) co_return fail(fmt::format("Merge integration task failed: {}", done.error().display()));
  if (!done->has_value()) {
    // Store jobs fail with an AppError and Git proofs with a plain string. The choice has to be
    // made at compile time, since a std::string has no display() to call.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(done->error())>, AppError>) {
      co_return fail(done->error().display());
    } else {
      co_return fail(std::move(done->error()));
    }
  }
  // A void job has no value to move out, so dereferencing the inner result would not compile for
  // it.
  if constexpr (std::is_void_v<T>) {
    co_return Result<void, std::string>();
  } else {
    co_return std::move(**done);
  }
}

// The proofs a recovery receipt's claims need before its first row.
boost::asio::awaitable<Result<MergeIntegrationTransitionProofs, std::string>> prove_recovery_receipt(
    storage::Database& database, ReceiptSessionTables tables, MergeIntegrationRun run, ProcessAbsenceProbe probe) {
  MergeIntegrationTransitionProofs proofs;
  // A fresh reservation leaves with the proofs as constructed, before any Git or session check is
  // made.
  if (storage::is_fresh_merge_integration_reservation(run)) co_return proofs;
  if (storage::ledger_status_for(run.status) != "active") {
    co_return fail(std::string("A new authoritative receipt cannot begin in a renderer-authored terminal state."));
  }
  // Set ahead of the checks below, which works because a failing check returns its message and
  // this struct is dropped with the frame. A caller therefore sees the flag only when each later
  // claim was also proven.
  proofs.recovery_verified = true;
  if (run.integration_verified) {
    // The merge commit is checked against the live base head that the first proof found, so the
    // two proofs cannot be swapped. The job holds its own copy of the run because it executes on
    // another thread.
    auto prove = [run]() -> Result<SourceRefState, std::string> {
      QZ_TRY(auto proof, prove_exact_source_integration(run));
      if (auto refused = prove_proposed_merge_commit(run, proof.live_base_head)) return fail(std::move(*refused));
      return proof.source_ref_exists ? SourceRefState::kPresent : SourceRefState::kAbsent;
    };
    QZ_CO_TRY(proofs.source_ref_state, co_await on_pool<SourceRefState>(std::move(prove)));
    proofs.git_integration_proven = true;
  }
  // Both branches demand something: a run that claims a closed session must show that its source
  // is gone, and one that does not must show that its source is retained. No recovery receipt gets
  // past this point on its word alone.
  if (run.session_closed) {
    auto absence = check_source_absence(database, tables.live_sessions, tables.live_agents, run, probe);
    if (auto reason = co_await std::move(absence)) co_return fail(std::move(*reason));
    proofs.source_cleanup_proven = true;
  } else {
    // The proof yields a string on success, which is dropped here; only its failure matters.
    auto retained = [run] { return prove_retained_source_for_cancellation(run); };
    QZ_CO_TRY_VOID(co_await on_pool<std::string>(std::move(retained)));
  }
  // Compares the claim with what Git showed. For example, a run with integration_verified and
  // branch_deleted both true, whose proof found the ref, arrives here with kPresent and is
  // refused; with kAbsent it passes.
  if (run.branch_deleted && proofs.source_ref_state != SourceRefState::kAbsent) {
    co_return fail(std::string("The recovered receipt claims branch deletion, but the exact source ref still exists."));
  }
  co_return proofs;
}

// An unreadable switch is reported before the off state is considered, so the user sees the read
// error and not a plain "disabled". Both refuse a new reservation. The mutation guards treat the
// switch the other way round: off lets a write pass there.
Result<void, std::string> check_switch_on() {
  const auto reading = settings::read_supervised_git_integration_switch();
  if (reading.is_unreadable()) {
    return fail(fmt::format("Couldn't read the supervised Git integration switch: {}", reading.read_error));
  }
  if (reading.is_off()) return fail(std::string("MERGE_INTEGRATION_DISABLED"));
  return {};
}

}  // namespace

boost::asio::awaitable<Stored> reserve_merge_integration_run(storage::Database& database, ReceiptSessionTables tables,
                                                             MergeIntegrationRun run, RepositoryWriterCheck writers,
                                                             ProcessAbsenceProbe probe) {
  // Asked before the lock, so a disabled feature answers at once and does not wait for another
  // holder.
  QZ_CO_TRY_VOID(check_switch_on());
  QZ_CO_TRY(auto lock, co_await take_worktree_lifecycle_lock());
  auto branches = [run] { return check_run_branches(run); };
  QZ_CO_TRY_VOID(co_await on_pool<void>(std::move(branches)));
  // The project and the source worktree are checked together, because the admission and the writer
  // check must cover both directories the run touches.
  std::vector<std::string> checkouts{run.project_path, run.worktree_path};
  QZ_CO_TRY_VOID(co_await sessions::admit_supervised_integration(tables.hidden_writers, tables.live_agents, checkouts));
  // An empty function is accepted and means there is no outside writer to ask about, so the step
  // is skipped.
  if (writers) {
    auto writer_check = writers(run.session_id, checkouts);
    QZ_CO_TRY_VOID(co_await std::move(writer_check));
  }
  // Live state is proven only after the admission and the writer check have let the run through. A
  // refusal from any of these steps ends the reservation before the store is called, so no row is
  // written.
  QZ_CO_TRY(const auto proofs, co_await prove_recovery_receipt(database, tables, run, probe));
  // The run and its proofs are copied into the job, but the database is captured by reference and
  // must outlive it.
  auto reserve = [&database, run, proofs] {
    return merge_integration::reserve_merge_integration_record(database, run, proofs);
  };
  QZ_CO_TRY(auto stored, co_await on_pool<StoredMergeIntegrationRun>(std::move(reserve)));
  QZ_LOG_INFO(kTarget, "[merge-integration] reserved receipt run={} intent={} phase={} status={} revision={} project={}",
              stored.run.id, stored.run.intent, stored.run.phase, stored.run.status, stored.revision,
              stored.run.project_path);
  co_return stored;
}

boost::asio::awaitable<Stored> persist_merge_integration_run(storage::Database& database, ReceiptSessionTables tables,
                                                             MergeIntegrationRun run, std::int64_t expected_revision,
                                                             ProcessAbsenceProbe probe) {
  QZ_CO_TRY(auto lock, co_await take_worktree_lifecycle_lock());
  auto load = [&database, id = run.id] { return storage::load_authoritative_merge_integration_record(database, id); };
  // Three outcomes need separate handling: the load failed, it succeeded without a row, or it
  // produced the stored run. A missing row is an error here because persisting only revises a run
  // that was reserved earlier.
  auto loaded = co_await on_pool<std::optional<StoredMergeIntegrationRun>>(std::move(load));
  if (!loaded.has_value()) {
    co_return fail(fmt::format("Couldn't load the authoritative receipt transition: {}", loaded.error()));
  }
  if (!loaded->has_value()) co_return fail(fmt::format("Merge integration run not found: {}", run.id));
  StoredMergeIntegrationRun stored = std::move(**loaded);
  MergeIntegrationTransitionProofs proofs;
  // An exact replay, such as a retry after a lost answer, skips the revision comparison, the
  // branch check and the proofs, and goes to the store with default proofs. Any difference in the
  // run takes the full path below.
  if (!(stored.run == run)) {
    // With revision 5 stored and 4 expected, a changed run stops here with "expected 4, found 5",
    // before any Git work is spent on it. The same numbers with an unchanged run do not reach this
    // test.
    if (stored.revision != expected_revision) {
      co_return fail(fmt::format("Merge integration run {} revision compare-and-swap failed: expected {}, found {}",
                                 run.id, expected_revision, stored.revision));
    }
    auto branches = [run] { return check_run_branches(run); };
    QZ_CO_TRY_VOID(co_await on_pool<void>(std::move(branches)));
    // The transition is judged against the row loaded above under the same lock, not against what
    // the caller believes is stored.
    auto proven =
        co_await prove_receipt_transition(database, tables.live_sessions, tables.live_agents, stored, run, probe);
    if (!proven.has_value()) {
      // A rejected completion carries a fixed marker in front of the reason, which lets a caller
      // tell it from the refusal of an intermediate step. Keep the marker's text stable.
      if (run.phase == "completed") {
        co_return fail("MERGE_INTEGRATION_TERMINAL_LIVE_PROOF_REJECTED: " + proven.error());
      }
      co_return fail(std::move(proven.error()));
    }
    proofs = *proven;
  }
  auto persist = [&database, run, expected_revision, proofs] {
    return merge_integration::persist_merge_integration_revision(database, run, expected_revision, proofs);
  };
  QZ_CO_TRY(auto persisted, co_await on_pool<StoredMergeIntegrationRun>(std::move(persist)));
  QZ_LOG_INFO(kTarget,
              "[merge-integration] persisted receipt transition run={} phase {}->{} status {}->{} revision={} "
              "disposition={}",
              run.id, stored.run.phase, persisted.run.phase, stored.run.status, persisted.run.status,
              persisted.revision, persisted.run.cleanup_disposition.value_or("none"));
  co_return persisted;
}

boost::asio::awaitable<Stored> force_release_merge_integration_run(storage::Database& database, std::string run_id,
                                                                   std::int64_t expected_revision,
                                                                   std::string acknowledgement) {
  QZ_CO_TRY(auto lock, co_await take_worktree_lifecycle_lock());
  // The comparison is exact, so "release" or "RELEASE " with a trailing space is refused, and no
  // row has been read by then.
  if (acknowledgement != "RELEASE") {
    co_return fail(std::string("Force release requires the explicit \"RELEASE\" acknowledgement."));
  }
  auto load = [&database, run_id] { return storage::load_authoritative_merge_integration_record(database, run_id); };
  auto loaded = co_await on_pool<std::optional<StoredMergeIntegrationRun>>(std::move(load));
  if (!loaded.has_value()) co_return fail(fmt::format("Couldn't load the receipt for force release: {}", loaded.error()));
  if (!loaded->has_value()) co_return fail(fmt::format("Merge integration run not found: {}", run_id));
  // Stays false for a run that never claimed a verified integration; such a run is released
  // without asking Git.
  bool live_proof = false;
  if ((*loaded)->run.integration_verified) {
    auto reprove = [run = (*loaded)->run]() -> Result<void, std::string> {
      // Only the success of the proof counts, so its details about the base head and source ref
      // are dropped.
      QZ_TRY_VOID(prove_exact_source_integration(run));
      return {};
    };
    auto reproven = co_await on_pool<void>(std::move(reprove));
    live_proof = reproven.has_value();
    // A failed re-proof is logged and does not stop the release, unlike in the other commands. It
    // only changes the outcome: a receipt that says verified but cannot be proven now reaches the
    // store with live_proof false.
    if (!live_proof) {
      QZ_LOG_WARN(kTarget,
                  "[merge-integration] force release of run={}: live integration re-proof failed, terminalizing as "
                  "cancelled: {}",
                  run_id, reproven.error());
    }
  }
  // The revision is not compared in this function, although the row was loaded; the expected value
  // is handed to the store with the verdict.
  auto release = [&database, run_id, expected_revision, live_proof] {
    return merge_integration::force_release_merge_integration_record(database, run_id, expected_revision, live_proof);
  };
  QZ_CO_TRY(auto released, co_await on_pool<StoredMergeIntegrationRun>(std::move(release)));
  QZ_LOG_INFO(kTarget,
              "[merge-integration] force released run={} outcome={} revision={} (prior row archived in "
              "merge_integration_force_releases)",
              run_id, released.run.status, released.revision);
  co_return released;
}

boost::asio::awaitable<Result<void, std::string>> dismiss_merge_integration_run(storage::Database& database,
                                                                                std::string run_id,
                                                                                std::int64_t expected_revision) {
  QZ_CO_TRY(auto lock, co_await take_worktree_lifecycle_lock());
  // No row is loaded and nothing is proven first. The store receives the id and expected revision,
  // and its refusal is returned as text.
  auto dismiss = [&database, run_id, expected_revision] {
    return storage::dismiss_merge_integration_run(database, run_id, expected_revision);
  };
  QZ_CO_TRY_VOID(co_await on_pool<void>(std::move(dismiss)));
  QZ_LOG_INFO(kTarget, "[merge-integration] dismissed terminal receipt run={} revision={}", run_id, expected_revision);
  co_return Result<void, std::string>();
}

Result<std::optional<StoredMergeIntegrationRun>, std::string> load_merge_integration_run(storage::Database& database,
                                                                                         const std::string& run_id) {
  // A run that does not exist is a success holding an empty optional; only a failed read becomes
  // an error text. Call it where blocking is acceptable.
  auto loaded = storage::load_authoritative_merge_integration_record(database, run_id);
  if (!loaded.has_value()) return fail(loaded.error().display());
  return std::move(*loaded);
}

Result<std::vector<StoredMergeIntegrationRun>, std::string> list_merge_integration_runs(storage::Database& database,
                                                                                       bool include_finished) {
  // The store's error is turned into text here, as in the single load above, so callers handle
  // strings throughout.
  auto runs = storage::list_merge_integration_runs(database, include_finished);
  if (!runs.has_value()) return fail(runs.error().display());
  return std::move(*runs);
}

}  // namespace qz::merge_integration
