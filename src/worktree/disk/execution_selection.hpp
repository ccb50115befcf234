#pragma once
// Which of the candidates the user picked from a clean-up preview may go on
// to removal, judged under the worktree lifecycle lock against a snapshot
// read just before. Each candidate meets a fixed chain of rules; the first
// that applies keeps it with a stable code and reason:
//
//   notInPreview, notFound, notInactive, reattachWorkspace, identityChanged,
//   protectedSession, processOwned, managedSession, duplicateOwner,
//   activeOwner, integrationOwned (the guard's text), workspaceWriter (the
//   gate's text), differentFilesystem, duplicateCheckout
//
// The cheap rules and the database look-ups run on the blocking pool, the
// gate on the async runtime (one candidate at a time), so a candidate kept
// by a cheap rule costs no process or git work. Removes nothing.

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "worktree/disk/candidate_selection.hpp"
#include "worktree/disk/cleanup_preview_registry.hpp"
#include "worktree/disk/session_ownership.hpp"
#include "worktree/disk/writer_gate.hpp"

namespace qz::worktree {

struct ExecutionSelectionInput {
  std::vector<std::string> candidate_ids;  // trimmed, no blanks, no repetitions
  std::map<std::string, PreviewedCheckout> previewed;
  // The preview's protected ids, the request's open ids, the debug session
  // id and the support session id.
  std::set<std::string> protected_ids;
  std::optional<ReattachTarget> reattach_target;
  CleanupSessionSnapshot snapshot;
  std::filesystem::path destination_path;
};

struct ExecutionSelection {
  std::vector<CleanupCandidate> accepted;   // in candidate order
  std::vector<CleanupSkippedEntry> skipped; // in candidate order
};

// Fails only when the managed-binding look-up fails (its text), or with
// "Disk cleanup selection task failed: {failure}" when a blocking step
// itself failed.
boost::asio::awaitable<Result<ExecutionSelection, std::string>> select_execution_candidates(
    ExecutionSelectionInput input, SessionBindingChecks checks, WriterGate gate);

}  // namespace qz::worktree
