#pragma once
// The end of a feature branch's life after its merge: whether the exact
// source tip the user reviewed is contained in the live base branch (read
// only, refused when either branch moves while it is checked), and the
// deletion of the source branch by a compare-and-swap on that tip, proven
// afterwards and undone exactly when the proof fails. No repository mutex:
// the only write is the compare-and-swap, re-verified after. Blocking.

#include <filesystem>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct BranchIntegrationStatus {
  std::string source_branch;
  std::string source_tip;
  bool source_branch_exists = false;
  std::string base_branch;
  std::string base_head;
  bool integrated = false;
  friend bool operator==(const BranchIntegrationStatus&, const BranchIntegrationStatus&) = default;
};

struct BranchIntegrationQuery {
  std::string source_branch;
  std::string expected_source_tip;
  std::string base_branch;
};

Result<BranchIntegrationStatus, GitOpError> check_branch_integration(const std::filesystem::path& folder,
                                                                     const BranchIntegrationQuery& query);

// Deletes the source branch only while its tip is the reviewed one, that tip
// is in the base and no checkout holds the branch. A branch already gone is
// success without a write.
Result<BranchIntegrationStatus, GitOpError> delete_integrated_branch_exact(const std::filesystem::path& folder,
                                                                           const BranchIntegrationQuery& query);

// After a failed clean-up proof: re-creates `ref` at `commit` only while no
// ref of that name exists (the all-zero id of the commit's length as the
// expected old value) and returns the error the deletion reports.
[[nodiscard]] GitOpError restore_deleted_feature_branch(const std::filesystem::path& folder, const std::string& ref,
                                                        const std::string& commit, GitOpError post_delete_failure);

}  // namespace qz::git

namespace qz::json {

// Written only.
template <>
struct RecordTraits<git::BranchIntegrationStatus> {
  using R = git::BranchIntegrationStatus;
  static constexpr std::string_view name = "BranchIntegrationStatus";
  static constexpr auto fields = std::make_tuple(
      field("sourceBranch", &R::source_branch), field("sourceTip", &R::source_tip),
      field("sourceBranchExists", &R::source_branch_exists), field("baseBranch", &R::base_branch),
      field("baseHead", &R::base_head), field("integrated", &R::integrated));
};

}  // namespace qz::json
