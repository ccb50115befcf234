#pragma once
// What the interface saw of a pending merge, and the state it reads it from.
//
// MergeConflictProof ties every conflict write to the reviewed merge: the
// repository proof, the commits being merged in (MERGE_HEAD, in file order)
// and the branch being merged into (null on a detached HEAD). The interface
// sends it back unchanged as `expectedProof`; it is read from an object or
// from an array of its three values (its `state` likewise).

#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "git/changes/git_state_proof.hpp"

namespace qz::git {

struct MergeConflictProof {
  GitStateProof state;
  std::vector<std::string> merge_head_shas;
  std::optional<std::string> target_branch = std::nullopt;
  friend bool operator==(const MergeConflictProof&, const MergeConflictProof&) = default;
};

// The debug form used in mismatch details:
// MergeConflictProof { state: GitStateProof { head_sha: Some("…"), index_tree_sha: "…",
// working_tree_sha: "…" }, merge_head_shas: ["…"], target_branch: None }
[[nodiscard]] std::string debug_form(const MergeConflictProof& proof);

struct MergeConflictState {
  bool in_progress = false;
  std::string kind = "none";  // "merge" while a merge is pending
  std::vector<std::string> conflicted_files = {};
  std::optional<MergeConflictProof> proof = std::nullopt;  // null exactly when kind is "none"
  friend bool operator==(const MergeConflictState&, const MergeConflictState&) = default;
};

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::MergeConflictProof> {
  using R = git::MergeConflictProof;
  static constexpr std::string_view name = "MergeConflictProof";
  static constexpr auto fields = std::make_tuple(field("state", &R::state), field("mergeHeadShas", &R::merge_head_shas),
                                                 field("targetBranch", &R::target_branch));
};

template <>
struct RecordTraits<git::MergeConflictState> {
  using R = git::MergeConflictState;
  static constexpr std::string_view name = "MergeConflictState";
  static constexpr auto fields =
      std::make_tuple(field("inProgress", &R::in_progress), field("kind", &R::kind),
                      field("conflictedFiles", &R::conflicted_files), field("proof", &R::proof));
};

}  // namespace qz::json
