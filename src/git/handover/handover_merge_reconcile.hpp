#pragma once
// The pieces of the guarded handover merge that live with the git writes:
// the boundary re-check run under the base checkout's identity lock just
// before the base branch moves, and the reconciliation of a merge that was
// accepted (the base branch already names the guarded merge commit) while
// the base checkout may still show the previous base commit. The
// reconciliation proves the merge is exactly the reviewed one, brings a
// stale but untouched checkout forward with "read-tree -m -u" only from the
// exact stale base, and proves the result. Refs never move. Blocking.

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct HandoverMergeResult {
  std::string branch;
  std::string source_tip;
  std::string previous_base_head;
  std::string post_merge_head;
  friend bool operator==(const HandoverMergeResult&, const HandoverMergeResult&) = default;
};

struct AcceptedHandoverMerge {
  std::string source_branch;
  std::string source_tip;
  std::string base_branch;
  std::string expected_base_head;
};

Result<HandoverMergeResult, GitOpError> reconcile_accepted_handover_merge(const std::filesystem::path& folder,
                                                                          const AcceptedHandoverMerge& merge);

// Run by a caller that holds the checkout identity lock of `folder`.
Result<void, GitOpError> recheck_handover_merge_boundary(const std::filesystem::path& folder,
                                                         const std::string& destination_branch,
                                                         const std::string& expected_destination_head,
                                                         const std::string& source_branch,
                                                         const std::string& expected_source_tip);

// The paths whose files differ from `commit`, with the untracked files that
// are not ignored: sorted by bytes, each once.
Result<std::vector<std::string>, GitOpError> verify_base_checkout_clean(const std::filesystem::path& folder,
                                                                        const std::string& commit);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::HandoverMergeResult> {
  using R = git::HandoverMergeResult;
  static constexpr std::string_view name = "HandoverMergeResult";
  static constexpr auto fields =
      std::make_tuple(field("branch", &R::branch), field("sourceTip", &R::source_tip),
                      field("previousBaseHead", &R::previous_base_head), field("postMergeHead", &R::post_merge_head));
};

}  // namespace qz::json
