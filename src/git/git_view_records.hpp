/*
 * Plain data records for the git views, each paired with a RecordTraits specialisation that lists
 * its members under their JSON keys. BranchGraph nests the commit and branch records; the other
 * records stand alone. The defaults describe an empty answer, so a record can be made first and
 * filled in step by step. A member added to a struct also needs an entry in the matching field
 * list to get a key.
 */
#pragma once
// What the git views answer with: the branch graph, the conflict state and
// the upstream state of a repository.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"

namespace qz::git {

struct BranchGraphCommit {
  std::string hash;
  std::string short_hash;
  // In git a root commit has no parent and a merge has two or more. is_merge is stored apart, and
  // nothing here derives it from this list, so the two must be set to agree.
  std::vector<std::string> parents;
  std::string subject;
  std::string author;
  std::string timestamp;
  std::vector<std::string> refs;
  bool is_head = false;
  bool is_merge = false;
  std::uint32_t lane = 0;
};

// The graph's form of a branch: it has a lane, which BranchDetail lacks, and leaves out the commit
// date and checkout members.
struct BranchGraphBranch {
  std::string name;
  bool is_current = false;
  bool is_remote = false;
  // Read the counts below together with this: zero ahead and zero behind can mean level with the
  // upstream, or no upstream to count against.
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::string tip;
  std::uint32_t lane = 0;
};

// One branch of the detailed list, newest commit first. Remote-tracking
// entries have no upstream, zero counts and no checkout.
struct BranchDetail {
  std::string name;
  bool is_current = false;
  bool is_remote = false;
  std::optional<std::string> upstream;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::string tip;
  std::optional<std::string> last_commit_ts;  // committer date, strict ISO 8601
  std::optional<std::string> checked_out_in;  // the worktree that has it checked out
  bool is_main_checkout = false;              // that worktree is the main one
};

struct BranchGraph {
  bool is_git_repo = false;
  std::optional<std::string> head;
  bool detached = false;
  std::vector<BranchGraphCommit> commits;
  std::vector<BranchGraphBranch> branches;
  std::vector<std::string> tags;
  bool truncated = false;
  std::uint32_t lane_count = 0;
};

// The two first members must change together: the default pair is false with "none", and the type
// does not enforce the match.
struct ConflictState {
  bool in_progress = false;   // the repository has a merge head
  std::string kind = "none";  // "merge" while a merge is in progress
  std::vector<std::string> conflicted_files;
};

// has_upstream and upstream_name are separate members that nothing here keeps in step, so code
// that fills one must fill the other.
struct UpstreamStatus {
  bool has_upstream = false;
  std::optional<std::string> upstream_name;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool remote_exists = false;
};

}  // namespace qz::git

namespace qz::json {

// Keys are spelled out because they differ from the member names: short_hash goes by "shortHash".
// Renaming a member leaves the key alone, while editing the string changes what readers of the
// JSON see.
template <>
struct RecordTraits<git::BranchGraphCommit> {
  using R = git::BranchGraphCommit;
  static constexpr std::string_view name = "BranchGraphCommit";
  static constexpr auto fields = std::make_tuple(
      field("hash", &R::hash), field("shortHash", &R::short_hash), field("parents", &R::parents),
      field("subject", &R::subject), field("author", &R::author), field("timestamp", &R::timestamp),
      field("refs", &R::refs), field("isHead", &R::is_head), field("isMerge", &R::is_merge), field("lane", &R::lane));
};

template <>
struct RecordTraits<git::BranchGraphBranch> {
  using R = git::BranchGraphBranch;
  static constexpr std::string_view name = "BranchGraphBranch";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("isCurrent", &R::is_current), field("isRemote", &R::is_remote),
      field("upstream", &R::upstream), field("ahead", &R::ahead), field("behind", &R::behind), field("tip", &R::tip),
      field("lane", &R::lane));
};

template <>
struct RecordTraits<git::BranchDetail> {
  using R = git::BranchDetail;
  static constexpr std::string_view name = "BranchDetail";
  // The first seven keys, name to tip, are the same as in BranchGraphBranch; a rename in one list
  // leaves the other behind.
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("isCurrent", &R::is_current), field("isRemote", &R::is_remote),
      field("upstream", &R::upstream), field("ahead", &R::ahead), field("behind", &R::behind), field("tip", &R::tip),
      field("lastCommitTs", &R::last_commit_ts), field("checkedOutIn", &R::checked_out_in),
      field("isMainCheckout", &R::is_main_checkout));
};

// Stands after the traits of the commit and branch records it nests: a specialisation has to be
// declared before anything uses it.
template <>
struct RecordTraits<git::BranchGraph> {
  using R = git::BranchGraph;
  static constexpr std::string_view name = "BranchGraph";
  static constexpr auto fields = std::make_tuple(
      field("isGitRepo", &R::is_git_repo), field("head", &R::head), field("detached", &R::detached),
      field("commits", &R::commits), field("branches", &R::branches), field("tags", &R::tags),
      field("truncated", &R::truncated), field("laneCount", &R::lane_count));
};

template <>
struct RecordTraits<git::ConflictState> {
  using R = git::ConflictState;
  static constexpr std::string_view name = "ConflictState";
  static constexpr auto fields = std::make_tuple(field("inProgress", &R::in_progress), field("kind", &R::kind),
                                                 field("conflictedFiles", &R::conflicted_files));
};

template <>
struct RecordTraits<git::UpstreamStatus> {
  using R = git::UpstreamStatus;
  static constexpr std::string_view name = "UpstreamStatus";
  static constexpr auto fields = std::make_tuple(
      field("hasUpstream", &R::has_upstream), field("upstreamName", &R::upstream_name), field("ahead", &R::ahead),
      field("behind", &R::behind), field("remoteExists", &R::remote_exists));
};

}  // namespace qz::json
