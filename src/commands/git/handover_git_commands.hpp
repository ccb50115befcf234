/*
 * Declares one coroutine per handover command, and the handover_git command table binds each by
 * address. Parameter order is therefore a contract with that table, which lists its arguments in
 * the same sequence. The branches, heads and trees passed in are the caller's picture of the
 * repository, and the definitions compare them with the supervised run's receipt and hand them on
 * to the git layer. Commands that take an optional capability can act for a supervised run; the
 * others have no run to match.
 */
#pragma once
// The asynchronous arms of the handover's git writes: the guarded merge of
// a session branch into its base and its recovery, the preparation,
// inspection and finalization of a merge resolution in the source worktree,
// the source-marker repair, the reviewed handover note and checkpoint
// commits, and the read of a checkout's identity. Each takes the worktree
// lifecycle lock (except the identity read), runs admission where a
// supervised run may act, and runs its git body on the blocking pool.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "git/handover/checkout_identity.hpp"
#include "git/handover/handover_artifact.hpp"
#include "git/handover/handover_merge_reconcile.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"
#include "git/resolution/merge_resolution_state.hpp"
#include "git/resolution/source_repair.hpp"
#include "merge_integration/integration_capability.hpp"
#include "worktree/lock/workspace_write_gate.hpp"

namespace qz::commands {

using OptionalCapability = std::optional<merge_integration::MergeIntegrationMutationCapability>;
using GateRef = std::reference_wrapper<worktree::WorkspaceWriteGate>;
// Awaiting one of these yields a Result, so an expected git failure arrives as a GitOpError value
// that the caller has to test before using the T.
template <typename T>
using GitAnswer = boost::asio::awaitable<Result<T, git::GitOpError>>;

// With a capability, its run must be in phase "integrating" with the dispatch already started for
// this same tip and base.
GitAnswer<git::HandoverMergeResult> merge_handover_guarded(GateRef gate, OptionalCapability capability,
                                                           std::string project_path, std::string source_branch,
                                                           std::string source_tip, std::string expected_base_branch,
                                                           std::string expected_base_head);

// Takes the same values as merge_handover_guarded and is admitted at the same boundary, so a
// recovery must repeat the tip and base head of the merge it recovers.
GitAnswer<git::HandoverMergeResult> reconcile_handover_merge(GateRef gate, OptionalCapability capability,
                                                             std::string project_path, std::string source_branch,
                                                             std::string source_tip, std::string expected_base_branch,
                                                             std::string expected_base_head);

// A run may prepare only while its phase is "resolving"; no tree is passed because finalization is
// the first step that names one.
GitAnswer<git::MergeResolutionState> prepare_merge_resolution(GateRef gate, OptionalCapability capability,
                                                              std::string worktree_path, std::string source_branch,
                                                              std::string source_head, std::string base_branch,
                                                              std::string base_head);

// Takes the gate but no capability: the inspection is not matched against a run's phase, so it
// answers the same way whichever phase a run is in.
GitAnswer<git::MergeResolutionState> get_merge_resolution_state(GateRef gate, std::string worktree_path,
                                                                std::string source_branch, std::string source_head,
                                                                std::string base_branch, std::string base_head);

// `resolution_tree` serves twice, as the tree the run's receipt must carry and as the tree the git
// layer is told to expect.
GitAnswer<git::MergeResolutionState> finalize_merge_resolution(GateRef gate, OptionalCapability capability,
                                                               std::string worktree_path, std::string source_branch,
                                                               std::string source_head, std::string base_branch,
                                                               std::string base_head, std::string resolution_tree,
                                                               std::string message);

// Has the shape of finalize_merge_resolution, but its boundary wants a run whose source repair is
// in progress, so the two can't stand in for each other under one receipt.
GitAnswer<git::SourceRepairResult> finalize_source_repair(GateRef gate, OptionalCapability capability,
                                                          std::string worktree_path, std::string source_branch,
                                                          std::string source_head, std::string base_branch,
                                                          std::string base_head, std::string repair_tree,
                                                          std::string message);

// Needs neither gate nor capability.
GitAnswer<git::CheckoutIdentity> get_handover_checkout_identity(std::string project_path);

// Five strings follow the gate, so the compiler accepts them in the wrong order; check each call
// against the names here.
GitAnswer<git::HandoverArtifactCommit> commit_handover_artifact(GateRef gate, std::string worktree_path,
                                                                std::string expected_branch,
                                                                std::string expected_head_sha,
                                                                std::string expected_worktree_tree_sha,
                                                                std::string markdown);

// The index tree comes before the worktree tree. Both are plain strings, so swapping them still
// compiles.
GitAnswer<git::GitOpResult> commit_handover_checkpoint(GateRef gate, OptionalCapability capability,
                                                       std::string worktree_path, std::string expected_branch,
                                                       std::string expected_head_sha,
                                                       std::string expected_index_tree_sha,
                                                       std::string expected_worktree_tree_sha, std::string message);

}  // namespace qz::commands
