#pragma once
// Committing a staged repair of leftover conflict markers that a session's
// source branch itself carries: one ordinary commit whose tree is exactly
// the reviewed repair tree and whose only parent is the reviewed source
// head, made with "commit-tree", the state proven unchanged under the
// checkout identity lock, the source branch moved by compare-and-swap (the
// lock let go for it), then proven clean; a failed proof moves the branch
// back and keeps the staged repair. The base branch is never touched.
// Blocking; the caller holds the worktree lifecycle lock.

#include <filesystem>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"
#include "git/resolution/merge_resolution_state.hpp"

namespace qz::git {

struct SourceRepairRequest {
  MergeResolutionTarget target;  // all texts as the interface sent them
  std::string expected_repair_tree;
  std::string message;
};

struct SourceRepairResult {
  std::string source_branch;
  std::string source_head;
  std::string previous_source_head;
  std::string base_head;
  std::string resolution_tree_sha;
  friend bool operator==(const SourceRepairResult&, const SourceRepairResult&) = default;
};

Result<SourceRepairResult, GitOpError> finalize_source_repair_commit(const std::filesystem::path& worktree,
                                                                     const SourceRepairRequest& request);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::SourceRepairResult> {
  using R = git::SourceRepairResult;
  static constexpr std::string_view name = "SourceRepairResult";
  static constexpr auto fields = std::make_tuple(
      field("sourceBranch", &R::source_branch), field("sourceHead", &R::source_head),
      field("previousSourceHead", &R::previous_source_head), field("baseHead", &R::base_head),
      field("resolutionTreeSha", &R::resolution_tree_sha));
};

}  // namespace qz::json
