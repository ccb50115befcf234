/*
 * Puts a thin layer between callers that expect plain message texts and the store functions that
 * work on the database. Most methods pass their arguments straight to one store function and let
 * displayed() turn its error into text. The two reservations do more: they first resolve folder
 * paths into keys, and stop before the store is called if a folder cannot be resolved. Optional
 * strings cross into the store as optional views, so they borrow the caller's text for the length
 * of the call.
 */
#include "git/handover/handover_service.hpp"

#include <string_view>
#include <utility>

#include "core/displayed_error.hpp"
#include "git/handover/store/handover_runs.hpp"
#include "git/handover/store/merge_handover_store.hpp"
#include "storage/canonical_path.hpp"
#include "storage/database.hpp"

namespace qz::git {
namespace {

// Keeps absent and empty apart: nullopt stays nullopt, while an empty string becomes a present
// view of length 0. The view points into the argument, so it must not outlive the string it was
// made from.
std::optional<std::string_view> as_view(const std::optional<std::string>& text) {
  if (!text.has_value()) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

HandoverService::HandoverService(storage::Database& database) : database_(database) {}

// The reservation is taken by value because both key fields are overwritten here before the
// insert; the caller's own object stays as it was.
Result<git::MergeHandoverRun, std::string> HandoverService::reserve_merge_run(
    git::NewMergeHandoverRun reservation) {
  // The base checkout is resolved first, so when both folders are bad the caller hears only about
  // this one.
  QZ_TRY(reservation.project_path_key, git::canonical_workspace_key(reservation.project_path, "base checkout"));
  QZ_TRY(reservation.source_worktree_key,
         git::canonical_workspace_key(reservation.source_worktree_path, "source worktree"));
  return displayed(git::insert_merge_handover_run(database_, reservation));
}

// The run is named by its id alone; unlike advance_merge_run and fail_merge_run, no expected stage
// goes with the call.
Result<git::MergeHandoverRun, std::string> HandoverService::save_merge_seed_restore(
    const std::string& run_id, const std::optional<std::string>& snapshot) {
  return displayed(git::save_merge_handover_seed_restore_record(database_, run_id, as_view(snapshot)));
}

// The stage the caller believes the run is in travels with the next one in a single store call.
// Reading the stage here first and writing afterwards would take the database lock twice and let
// another call in between.
Result<git::MergeHandoverRun, std::string> HandoverService::advance_merge_run(
    const std::string& run_id, const std::string& expected_stage, const std::string& next_stage,
    const std::optional<std::string>& merge_sha) {
  return displayed(
      git::advance_merge_handover_run_record(database_, run_id, expected_stage, next_stage, as_view(merge_sha)));
}

Result<git::MergeHandoverRun, std::string> HandoverService::fail_merge_run(const std::string& run_id,
                                                                               const std::string& expected_stage,
                                                                               const std::string& error) {
  return displayed(git::fail_merge_handover_run_record(database_, run_id, expected_stage, error));
}

Result<std::vector<git::MergeHandoverRun>, std::string> HandoverService::list_active_merge_runs() {
  return displayed(git::list_active_merge_handover_runs(database_));
}

Result<std::optional<git::MergeHandoverRun>, std::string> HandoverService::find_merge_run(
    const std::string& run_id) {
  return displayed(git::find_merge_handover_run(database_, run_id));
}

Result<git::HandoverRunRecord, std::string> HandoverService::reserve_run(
    const std::string& run_id, const std::string& source_session_id,
    const std::optional<std::string>& target_session_id, const std::string& source_workspace_path,
    const std::optional<std::string>& source_branch, const std::string& target_provider, const std::string& phase) {
  // Only the key is the resolved path. The path itself is stored in the spelling the caller gave,
  // so the record carries both forms.
  auto key = storage::canonicalize_display_path(source_workspace_path);
  if (!key.has_value()) {
    return fail("The handover workspace cannot be resolved exactly: " + key.error().display());
  }
  const git::HandoverRunInput input{
      .run_id = run_id,
      .source_session_id = source_session_id,
      .target_session_id = as_view(target_session_id),
      .source_workspace_path = source_workspace_path,
      .source_workspace_key = *key,
      .source_branch = as_view(source_branch),
      .target_provider = target_provider,
      .phase = phase,
  };
  return displayed(git::insert_handover_run(database_, input));
}

// Target session, phase and status are handed over together, with no expected earlier value as in
// the merge ledger.
Result<git::HandoverRunRecord, std::string> HandoverService::update_run(
    const std::string& run_id, const std::optional<std::string>& target_session_id, const std::string& phase,
    const std::string& status) {
  return displayed(git::set_handover_run_state(database_, run_id, as_view(target_session_id), phase, status));
}

Result<git::HandoverRunRecord, std::string> HandoverService::save_recovery_snapshot(const std::string& run_id,
                                                                                        const std::string& snapshot) {
  return displayed(git::store_handover_recovery_snapshot(database_, run_id, snapshot));
}

Result<std::vector<git::HandoverRunRecord>, std::string> HandoverService::list_active_runs() {
  return displayed(git::list_active_handover_runs(database_));
}

// The target session id comes first and the source second. Both are plain strings, so swapped
// arguments would compile and file the record under the wrong session.
Result<git::HandoverLineage, std::string> HandoverService::save_lineage(
    const std::string& target_session_id, const std::string& source_session_id, const std::string& source_provider,
    const std::optional<std::string>& source_model, const std::string& checkpoint_content) {
  return displayed(git::upsert_handover_lineage(database_, target_session_id, source_session_id, source_provider,
                                                    as_view(source_model), checkpoint_content));
}

Result<std::optional<git::HandoverLineage>, std::string> HandoverService::find_lineage(
    const std::string& target_session_id) {
  return displayed(git::get_handover_lineage(database_, target_session_id));
}

}  // namespace qz::git
