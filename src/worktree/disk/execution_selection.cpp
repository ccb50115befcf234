/*
 * Sorts picked clean-up candidates into accepted and skipped in three passes over one list of
 * verdicts: snapshot rules and look-ups on the blocking pool, the writer gate on the coroutine,
 * then file-system placement on the pool again. A verdict is either a checkout or a skip entry;
 * the later passes look only at checkouts and may turn one into a skip. Verdicts are replaced in
 * place and not reordered, so both output lists keep candidate order. Each pass is awaited before
 * the next starts, so the list has one user at a time.
 */
#include "worktree/disk/execution_selection.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "core/runtime/blocking_pool.hpp"
#include "worktree/disk/cleanup_checks.hpp"

namespace qz::worktree {
namespace execution_selection_detail {

// A rule whose text is fixed. integrationOwned and workspaceWriter carry the text of the guard or
// gate instead, so they go through the other skip() overload.
struct SelectionRule {
  const char* code;
  const char* reason;
};
constexpr SelectionRule kNotInPreview{"notInPreview", "The session was not authorized by this cleanup preview"};
constexpr SelectionRule kNotFound{"notFound", "The session no longer exists"};
constexpr SelectionRule kNotInactive{"notInactive", "The session is no longer an inactive isolated session"};
constexpr SelectionRule kReattachWorkspace{"reattachWorkspace", "This checkout is reserved for the session being opened"};
constexpr SelectionRule kIdentityChanged{"identityChanged", "The session checkout identity changed after the preview"};
constexpr SelectionRule kProtectedSession{"protectedSession", "The session is open or registered in the current app"};
constexpr SelectionRule kProcessOwned{"processOwned", "The session still has process ownership and was kept"};
constexpr SelectionRule kManagedSession{"managedSession", "The session belongs to an orchestration run"};
constexpr SelectionRule kDuplicateOwner{"duplicateOwner", "Another durable session row references this checkout"};
constexpr SelectionRule kActiveOwner{"activeOwner", "Another active session owns this checkout"};
constexpr SelectionRule kDifferentFilesystem{"differentFilesystem",
                                             "This checkout would not free space on the required filesystem"};
constexpr SelectionRule kDuplicateCheckout{"duplicateCheckout", "Another selected session references the same checkout"};

CleanupSkippedEntry skip(const std::string& id, const SelectionRule& rule) {
  return CleanupSkippedEntry{id, rule.code, rule.reason};
}
CleanupSkippedEntry skip(const std::string& id, const char* code, std::string reason) {
  return CleanupSkippedEntry{id, code, std::move(reason)};
}

// The candidate's checkout when it passed rules 1 to 11, else its entry.
using Verdict = std::variant<CleanupCandidate, CleanupSkippedEntry>;

// Look-up tables over one snapshot. `rows` points into the snapshot's own vector, so the index
// must not outlive the snapshot, and its rows must not be moved or resized meanwhile.
struct SnapshotIndex {
  std::unordered_map<std::string, const storage::PersistedSession*> rows;
  // Every registered live session, a closed one too: a session closed in
  // this run is still the app's, and only a later run may reclaim its checkout.
  std::unordered_set<std::string> live_ids;
};

SnapshotIndex index_snapshot(const CleanupSessionSnapshot& snapshot) {
  SnapshotIndex index;
  // emplace keeps the first row if an id occurs twice.
  for (const auto& row : snapshot.rows) index.rows.emplace(row.id, &row);
  for (const auto& live : snapshot.live_sessions) index.live_ids.insert(live.id);
  return index;
}

// Returns a skip at the first rule that applies, or the checkout when none does. An error is a
// third outcome: it ends the selection for all candidates, not just this one. Set look-ups come
// before the calls in `checks`, so a candidate kept by the snapshot costs none of them.
Result<Verdict, std::string> judge_selected_candidate(const std::string& id, const ExecutionSelectionInput& input,
                                                      const SnapshotIndex& index, const SessionBindingChecks& checks) {
  const auto previewed = input.previewed.find(id);
  if (previewed == input.previewed.end()) return Verdict(skip(id, kNotInPreview));
  const auto row = index.rows.find(id);
  if (row == index.rows.end()) return Verdict(skip(id, kNotFound));
  // Built from the stored row, not from the preview, so the identity check below can notice a
  // branch or path that changed since the user saw it.
  auto checkout = cleanup_candidate_from_session_row(*row->second);
  if (!checkout) return Verdict(skip(id, kNotInactive));
  if (input.reattach_target && same_path(input.reattach_target->path, checkout->worktree_path)) {
    return Verdict(skip(id, kReattachWorkspace));
  }
  const PreviewedCheckout& seen = previewed->second;
  // Branches must match exactly as text, while paths go through same_path. A row that moved from
  // branch "a" to "b" at the same path is therefore kept.
  if (checkout->branch != seen.branch || !same_path(checkout->project_path, seen.project_path) ||
      !same_path(checkout->worktree_path, seen.worktree_path)) {
    return Verdict(skip(id, kIdentityChanged));
  }
  const auto& snapshot = input.snapshot;
  if (input.protected_ids.contains(id) || snapshot.open_row_ids.contains(id) || snapshot.lifecycle_ids.contains(id) ||
      index.live_ids.contains(id)) {
    return Verdict(skip(id, kProtectedSession));
  }
  if (snapshot.agent_handle_ids.contains(id) || snapshot.recovering_ids.contains(id)) {
    return Verdict(skip(id, kProcessOwned));
  }
  // An error here leaves the function through QZ_TRY and fails the whole run. The two guards
  // further down differ: their error is the reason to keep this one candidate, and the others are
  // still judged.
  QZ_TRY(const bool bound, checks.managed_binding(id));
  if (bound) return Verdict(skip(id, kManagedSession));
  if (checkout_referenced_by_other_session(snapshot.rows, *checkout)) return Verdict(skip(id, kDuplicateOwner));
  if (checkout_in_use_by_live_session(snapshot.rows, snapshot.live_sessions, *checkout)) {
    return Verdict(skip(id, kActiveOwner));
  }
  if (auto guarded = checks.session_mutation(id); !guarded.has_value()) {
    return Verdict(skip(id, "integrationOwned", std::move(guarded.error())));
  }
  if (auto guarded = checks.repository_mutation(checkout->project_path); !guarded.has_value()) {
    return Verdict(skip(id, "integrationOwned", std::move(guarded.error())));
  }
  return Verdict(std::move(*checkout));
}

// Rules 1 to 11 for every candidate, in order.
Result<std::vector<Verdict>, std::string> judge_all(const ExecutionSelectionInput& input,
                                                    const SessionBindingChecks& checks) {
  const SnapshotIndex index = index_snapshot(input.snapshot);
  std::vector<Verdict> verdicts;
  for (const auto& id : input.candidate_ids) {
    // An error returns at once and discards the verdicts gathered so far.
    QZ_TRY(auto verdict, judge_selected_candidate(id, input, index, checks));
    verdicts.push_back(std::move(verdict));
  }
  return verdicts;
}

// Rules 13 and 14 over the candidates the gate let through.
void place_on_destination(const std::filesystem::path& destination, std::vector<Verdict>& verdicts) {
  // Holds the paths that passed both rules. When candidates one and three name the same checkout,
  // one is accepted and three becomes duplicateCheckout, so the earlier candidate wins.
  std::vector<std::string> accepted_paths;
  for (auto& verdict : verdicts) {
    auto* checkout = std::get_if<CleanupCandidate>(&verdict);
    if (checkout == nullptr) continue;
    const std::string id = checkout->session_id;
    if (!same_filesystem(destination, checkout->worktree_path)) {
      verdict = skip(id, kDifferentFilesystem);
      continue;
    }
    // A scan instead of a set, because equality is decided by same_path on each pair and not by
    // the text of the paths.
    const bool duplicate = std::ranges::any_of(
        accepted_paths, [&](const std::string& path) { return same_path(path, checkout->worktree_path); });
    if (duplicate) {
      verdict = skip(id, kDuplicateCheckout);
      continue;
    }
    accepted_paths.push_back(checkout->worktree_path);
  }
}

}  // namespace execution_selection_detail

boost::asio::awaitable<Result<ExecutionSelection, std::string>> select_execution_candidates(
    ExecutionSelectionInput input, SessionBindingChecks checks, WriterGate gate) {
  using namespace execution_selection_detail;
  // Shared with the blocking jobs, which may outlive this frame.
  auto shared_input = std::make_shared<const ExecutionSelectionInput>(std::move(input));
  auto shared_checks = std::make_shared<const SessionBindingChecks>(std::move(checks));
  auto judge = [shared_input, shared_checks] { return judge_all(*shared_input, *shared_checks); };
  auto judged = co_await rt::run_blocking(std::move(judge));
  // Two layers of failure: this one is the blocking job itself failing, and the line after unwraps
  // the result of judge_all, whose text is passed on unchanged.
  if (!judged) co_return fail("Disk cleanup selection task failed: " + judged.error().display());
  QZ_CO_TRY(auto verdicts, std::move(*judged));

  for (auto& verdict : verdicts) {
    auto* checkout = std::get_if<CleanupCandidate>(&verdict);
    if (checkout == nullptr) continue;
    auto asked = gate(checkout->session_id, checkout->worktree_path);
    auto gated = co_await std::move(asked);
    // skip() has finished reading the session id before the assignment destroys the checkout that
    // `checkout` points to; the pointer must not be used after it. A gate error keeps only this
    // candidate, and the loop goes on.
    if (!gated.has_value()) verdict = skip(checkout->session_id, "workspaceWriter", std::move(gated.error()));
  }

  // Not const, unlike the shared input: the job rewrites verdicts in place, and this frame reads
  // them again only after the await.
  auto shared_verdicts = std::make_shared<std::vector<Verdict>>(std::move(verdicts));
  auto place = [shared_input, shared_verdicts] { place_on_destination(shared_input->destination_path, *shared_verdicts); };
  auto placed = co_await rt::run_blocking(std::move(place));
  if (!placed) co_return fail("Disk cleanup selection task failed: " + placed.error().display());

  ExecutionSelection selection;
  for (auto& verdict : *shared_verdicts) {
    if (auto* checkout = std::get_if<CleanupCandidate>(&verdict)) {
      selection.accepted.push_back(std::move(*checkout));
    } else {
      selection.skipped.push_back(std::move(std::get<CleanupSkippedEntry>(verdict)));
    }
  }
  co_return selection;
}

}  // namespace qz::worktree
