#pragma once
// Reading a pending merge so that a later write can prove it acts on what
// the user reviewed. Takes no lock: a writer that finishes between two reads
// is outwaited, one that keeps working is reported. Blocking git runs.

#include <filesystem>

#include "core/result.hpp"
#include "git/conflicts/merge_conflict_proof.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// Up to three passes, each reading the merge heads, the branch, the
// repository proof, the conflicted files (NUL-separated listing, unquoted),
// the proof, the heads and the branch again; the first pass whose two
// observations agree is the answer. No merge pending: kind "none" at once.
// Failures: those of read_merge_heads and of the proof capture, unchanged;
// three unstable passes: stalePreview "The merge kept changing while Git
// refreshed. Wait for the current writer, then refresh again.".
Result<MergeConflictState, GitOpError> read_merge_conflict_state(const std::filesystem::path& folder);

// A fresh state whose proof equals `expected`; else stalePreview "The merge
// is no longer waiting for resolution. Refresh Git." (no merge) or "The
// pending merge or its resolved files changed after review. Refresh Git and
// review it again." with raw "expected {debug}\nactual {debug}".
Result<MergeConflictState, GitOpError> verify_merge_proof(const std::filesystem::path& folder,
                                                          const MergeConflictProof& expected);

}  // namespace qz::git
