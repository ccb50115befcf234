#pragma once
// Throwing away the working-tree changes of one path, in two calls: the
// preview reads the path's state (and, for an untracked entry, the identity
// of exactly what would be deleted); the discard re-checks the repository
// proof and that identity under the repository reservation and only then
// restores the tracked file from the index or deletes the untracked entry.
// Blocking: call from the blocking pool.

#include <filesystem>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/changes/git_state_proof.hpp"
#include "git/discard/discard_target.hpp"
#include "git/records/git_op_error.hpp"
#include "git/records/git_op_result.hpp"

namespace qz::git {

struct DiscardPathPreview {
  std::string path;
  bool untracked = false;
  GitStateProof proof;
  std::optional<DiscardTargetIdentity> target_identity = std::nullopt;  // untracked entries only
};

// No lock. Failures: the guards' own, mergeConflict "Resolve or abort the
// merge before discarding this file.", stalePreview "Only unstaged
// working-tree changes can be discarded here.", the identity failures.
Result<DiscardPathPreview, GitOpError> discard_git_path_preview(const std::filesystem::path& folder,
                                                                const std::string& path);

struct DiscardRequest {
  std::string path;
  bool confirmed_untracked_delete = false;
  GitStateProof expected_proof;
  std::optional<DiscardTargetIdentity> expected_target_identity = std::nullopt;
};

// "Discarded changes in {path}." Tracked: "git --literal-pathspecs restore
// --worktree -- <path>" (staged changes stay). Untracked: the entry itself
// is removed when confirmed and its identity is unchanged.
Result<GitOpResult, GitOpError> discard_git_path(const std::filesystem::path& folder, const DiscardRequest& request);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::DiscardPathPreview> {
  using R = git::DiscardPathPreview;
  static constexpr std::string_view name = "DiscardPathPreview";
  static constexpr auto fields = std::make_tuple(field("path", &R::path), field("untracked", &R::untracked),
                                                 field("proof", &R::proof),
                                                 field("targetIdentity", &R::target_identity));
};

}  // namespace qz::json
