#pragma once
// The evidence a supervised integration's clean-up of a session stands on,
// checked before anything of the session is stopped or removed: the durable
// session row is exactly the caller's identity, the capability's run still
// owns the session and sits at its verified clean-up boundary for exactly
// that identity, a live record (if any) agrees, the exact source tip is
// proven in the base branch, and no other open session owns the worktree.
//
// The first mismatch is a refusal: a SessionCloseReport naming the reason
// (processClosed false; sessionPersisted true exactly when the durable row
// is already closed, except for the first three refusals, which say false;
// worktreeSweep null, "shared" for another owner). Only a failure to read
// the rows or the worktree-owner query is a command failure. The caller
// holds the session's lifecycle claim and the worktree lifecycle lock.

#include <boost/asio/awaitable.hpp>

#include <string>
#include <variant>

#include "core/result.hpp"
#include "merge_integration/integration_capability.hpp"
#include "sessions/session_records.hpp"
#include "storage/records/session_rows.hpp"

namespace qz::agents {
struct AppState;
}

namespace qz::session_flows {

struct CleanupReceiptIdentity {
  merge_integration::MergeIntegrationMutationCapability capability;
  std::string session_id;
  std::string project_path;
  std::string worktree_path;
  std::string branch;
  std::string base_tree_sha;
  std::string source_tip;
  std::string base_branch;
};

// Proceed with the durable row, or stop with the refusal report.
using CleanupBoundary = std::variant<storage::PersistedSession, sessions::SessionCloseReport>;

// Refusal texts, in order: "The durable source session no longer exists;
// cleanup was not inferred.", "The persisted source identity does not
// exactly match this cleanup receipt.", "The cleanup receipt no longer owns
// this session/worktree: {reason}", "The active receipt is not at the exact
// verified cleanup boundary supplied by this command.", "The source session
// is still starting; cleanup cannot prove process absence.", "The live
// source session identity differs from the exact durable cleanup receipt.",
// "The exact source/base integration proof failed before cleanup: {reason}
// ({detail})" (also for a source tip that is not 40 or 64 hex digits), "The
// exact source commit is not positively proven in the expected base
// branch.", "Another open session owns the exact source worktree; it was
// kept intact.". Failures: "Couldn't load the durable cleanup identity:
// {error}", "Couldn't verify durable worktree ownership: {error}".
boost::asio::awaitable<Result<CleanupBoundary, std::string>> verify_cleanup_boundary(
    agents::AppState& state, const CleanupReceiptIdentity& identity);

}  // namespace qz::session_flows
