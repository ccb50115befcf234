#pragma once
// What the branch-operation previews answer with before the user commits
// to a push, merge, branch deletion, branch switch or handover: one record
// each, every key always written (an absent text as null, an empty list as
// []), in the order the interface reads them. The bodies that fill them
// live with their operations; the flags that follow from a count are set
// by `settle_derived_flags` so that they can never disagree with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::git {

// Answer of git_push_preview.
struct PushPreview {
  bool remote_exists = false;
  bool has_upstream = false;
  std::optional<std::string> current_branch;
  std::optional<std::string> remote_name;
  std::optional<std::string> upstream_name;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool would_reject = false;                 // exactly when behind is not 0
  std::optional<std::uint64_t> last_fetch_at;  // FETCH_HEAD's mtime in Unix ms; null when never fetched
};

// Answer of merge_branch_preview.
struct MergePreview {
  bool fast_forward = false;
  bool will_conflict = false;
  std::vector<std::string> conflict_files;
  std::uint32_t commits_brought = 0;
  std::uint32_t files_changed = 0;
  bool up_to_date = false;
  std::string fork_sha;
  std::string source_sha;
  std::string target_sha;
  std::string target_branch;
};

// Answer of delete_branch_preview.
struct DeleteBranchPreview {
  bool is_current = false;
  bool is_protected = false;  // exactly when protection_reason is present
  std::optional<std::string> protection_reason;
  bool is_merged = false;  // exactly when unmerged_commits is 0
  std::uint32_t unmerged_commits = 0;
  std::string branch_sha;
  std::string target_sha;
  std::optional<std::string> target_branch;  // null on a detached HEAD
  std::string checkout_path;                 // the projectPath argument as received
};

// Answer of switch_branch_preview.
struct SwitchPreview {
  bool dirty = false;
  std::vector<std::string> dirty_files;
  std::vector<std::string> will_change_files;
  std::optional<std::string> checked_out_in;  // another worktree holding the target branch
  std::vector<std::string> collision_files;
  std::string target_sha;
  std::string local_branch_name;
  bool creates_tracking_branch = false;
  std::string source_head_sha;
  std::string source_index_tree_sha;
  std::string source_working_tree_sha;
};

// Answer of verify_handover_target.
struct HandoverTargetVerification {
  std::string head_sha;
  std::string required_ancestor;
  std::string artifact_commit_sha;
  std::string artifact_relative_path;
  std::string artifact_blob_sha;
};

inline void settle_derived_flags(PushPreview& preview) { preview.would_reject = preview.behind != 0; }
inline void settle_derived_flags(DeleteBranchPreview& preview) {
  preview.is_protected = preview.protection_reason.has_value();
  preview.is_merged = preview.unmerged_commits == 0;
}

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::PushPreview> {
  using R = git::PushPreview;
  static constexpr std::string_view name = "PushPreview";
  static constexpr auto fields = std::make_tuple(
      field("remoteExists", &R::remote_exists), field("hasUpstream", &R::has_upstream),
      field("currentBranch", &R::current_branch), field("remoteName", &R::remote_name),
      field("upstreamName", &R::upstream_name), field("ahead", &R::ahead), field("behind", &R::behind),
      field("wouldReject", &R::would_reject), field("lastFetchAt", &R::last_fetch_at));
};

template <>
struct RecordTraits<git::MergePreview> {
  using R = git::MergePreview;
  static constexpr std::string_view name = "MergePreview";
  static constexpr auto fields = std::make_tuple(
      field("fastForward", &R::fast_forward), field("willConflict", &R::will_conflict),
      field("conflictFiles", &R::conflict_files), field("commitsBrought", &R::commits_brought),
      field("filesChanged", &R::files_changed), field("upToDate", &R::up_to_date), field("forkSha", &R::fork_sha),
      field("sourceSha", &R::source_sha), field("targetSha", &R::target_sha),
      field("targetBranch", &R::target_branch));
};

template <>
struct RecordTraits<git::DeleteBranchPreview> {
  using R = git::DeleteBranchPreview;
  static constexpr std::string_view name = "DeleteBranchPreview";
  static constexpr auto fields = std::make_tuple(
      field("isCurrent", &R::is_current), field("isProtected", &R::is_protected),
      field("protectionReason", &R::protection_reason), field("isMerged", &R::is_merged),
      field("unmergedCommits", &R::unmerged_commits), field("branchSha", &R::branch_sha),
      field("targetSha", &R::target_sha), field("targetBranch", &R::target_branch),
      field("checkoutPath", &R::checkout_path));
};

template <>
struct RecordTraits<git::SwitchPreview> {
  using R = git::SwitchPreview;
  static constexpr std::string_view name = "SwitchPreview";
  static constexpr auto fields = std::make_tuple(
      field("dirty", &R::dirty), field("dirtyFiles", &R::dirty_files), field("willChangeFiles", &R::will_change_files),
      field("checkedOutIn", &R::checked_out_in), field("collisionFiles", &R::collision_files),
      field("targetSha", &R::target_sha), field("localBranchName", &R::local_branch_name),
      field("createsTrackingBranch", &R::creates_tracking_branch), field("sourceHeadSha", &R::source_head_sha),
      field("sourceIndexTreeSha", &R::source_index_tree_sha),
      field("sourceWorkingTreeSha", &R::source_working_tree_sha));
};

template <>
struct RecordTraits<git::HandoverTargetVerification> {
  using R = git::HandoverTargetVerification;
  static constexpr std::string_view name = "HandoverTargetVerification";
  static constexpr auto fields = std::make_tuple(
      field("headSha", &R::head_sha), field("requiredAncestor", &R::required_ancestor),
      field("artifactCommitSha", &R::artifact_commit_sha), field("artifactRelativePath", &R::artifact_relative_path),
      field("artifactBlobSha", &R::artifact_blob_sha));
};

}  // namespace qz::json
