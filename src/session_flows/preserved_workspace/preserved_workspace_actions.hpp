#pragma once
// The guarded actions on a closed isolated session's preserved work, as the
// Merge Queue of the interface asks for them after the user reviewed a
// preview: throwing the branch away, throwing the checkout's uncommitted
// work away, and releasing the checkout once the branch was integrated.
//
// Each refuses an orchestration-owned session first (before any lock), then
// holds the worktree lifecycle lock from the stored-row checks to the end of
// its git step, which runs on the blocking pool under the repository's
// in-process mutex and re-proves every identity the preview showed
// (sessions/cleanup/checkout_cleanup.hpp). Checkout ownership is judged by
// path identity (canonical bytes; Linux paths differing in case are other
// folders). Nothing here writes to the database.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

// discard_preserved_session_branch: answers null. Refusals, in order: the
// ownership guard's sentence ("... cannot be discarded through the generic
// Merge Queue through the generic session lifecycle; ..."), the lifecycle
// lock's text, the row listing's AppError text, "The closed session no longer
// exists.", "The Isolated workspace session has no recorded Git branch.",
// "The session has no recorded isolated checkout.", "Discard is available
// only for the exact closed session branch.", "Another session still owns
// this checkout, so it was not discarded.", "Worktree discard task failed:
// {error}", then the discard step's own texts.
boost::asio::awaitable<Result<void, std::string>> discard_preserved_session_branch(agents::AppState& state,
                                                                                   std::string session_id,
                                                                                   std::string expected_branch,
                                                                                   std::string expected_source_sha,
                                                                                   std::string expected_target_sha);

// discard_preserved_session_uncommitted: the same admission ("... so it was
// not changed.", "Worktree rollback task failed: {error}"); the branch stays.
boost::asio::awaitable<Result<void, std::string>> discard_preserved_session_uncommitted(
    agents::AppState& state, std::string session_id, std::string expected_branch, std::string expected_source_sha);

// What became of an integrated session's checkout. Both false: it was
// already gone.
struct WorktreeFinalizeOutcome {
  bool checkout_removed = false;
  bool retained_for_other_owner = false;
  friend bool operator==(const WorktreeFinalizeOutcome&, const WorktreeFinalizeOutcome&) = default;
};

struct IntegratedCheckoutIdentity {
  std::string session_id;
  std::string expected_branch;
  std::string expected_source_sha;
  std::string target_branch;
  std::string expected_target_sha;
};

// The release of a closed session's checkout after its branch was
// integrated: the session must be closed on exactly `expected_branch` with a
// recorded checkout; both branches must still be where the integration left
// them, the source contained in the target, and the checkout still on its
// branch; a checkout another open session records is left in place. Texts:
// the lifecycle lock's, the row listing's, "The integrated session no longer
// exists.", "The isolated session must be closed before its checkout is
// released.", "The Isolated workspace session has no recorded Git branch.",
// "The requested branch does not match the session's recorded branch.",
// "The session has no recorded isolated checkout.", the integration proof's,
// "The isolated checkout branch changed before cleanup.", the four kept
// texts ("... so it remains in Merge Queue." / "... so it was not removed."),
// "Worktree cleanup task failed: {error}".
boost::asio::awaitable<Result<WorktreeFinalizeOutcome, std::string>> release_integrated_checkout(
    agents::AppState& state, IntegratedCheckoutIdentity identity);

// finalize_session_worktree_integration: the ownership guard ("finalized
// through the generic Merge Queue"), then release_integrated_checkout.
boost::asio::awaitable<Result<WorktreeFinalizeOutcome, std::string>> finalize_session_worktree_integration(
    agents::AppState& state, std::string session_id, std::string expected_branch, std::string expected_source_sha,
    std::string target_branch, std::string expected_target_sha);

}  // namespace qz::session_flows

namespace qz::json {

// Written only.
template <>
struct RecordTraits<session_flows::WorktreeFinalizeOutcome> {
  using R = session_flows::WorktreeFinalizeOutcome;
  static constexpr std::string_view name = "WorktreeFinalizeOutcome";
  static constexpr auto fields = std::make_tuple(field("checkoutRemoved", &R::checkout_removed),
                                                 field("retainedForOtherOwner", &R::retained_for_other_owner));
};

}  // namespace qz::json
