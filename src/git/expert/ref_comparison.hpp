#pragma once
// Two refs of a checkout side by side: their common ancestor, how far each
// is ahead of the other, the commits the head adds (oldest first, at most
// 200) and the files it changes since the ancestor (at most 500). A read:
// no reservation, but a ref that moved since the user chose it is refused.
// Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct ExpertRefComparison {
  ExpertRefTarget base;
  ExpertRefTarget head;
  std::string merge_base_oid;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::vector<ExpertCommitSummary> commits;  // base..head, oldest first
  bool commits_truncated = false;
  std::vector<ExpertFileSummary> files;
  bool files_truncated = false;
  friend bool operator==(const ExpertRefComparison&, const ExpertRefComparison&) = default;
};

// A word of "rev-list --count" output: an optional "+" and decimal digits
// up to 4294967295; anything else counts as 0.
[[nodiscard]] std::uint32_t read_commit_count_word(std::string_view word);

Result<ExpertRefComparison, GitOpError> compare_git_refs(const std::filesystem::path& folder,
                                                         const ExpertRefTarget& base, const ExpertRefTarget& head,
                                                         std::uint32_t max_commits);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::ExpertRefComparison> {
  using R = git::ExpertRefComparison;
  static constexpr std::string_view name = "ExpertRefComparison";
  static constexpr auto fields = std::make_tuple(
      field("base", &R::base), field("head", &R::head), field("mergeBaseOid", &R::merge_base_oid),
      field("ahead", &R::ahead), field("behind", &R::behind), field("commits", &R::commits),
      field("commitsTruncated", &R::commits_truncated), field("files", &R::files),
      field("filesTruncated", &R::files_truncated));
};

}  // namespace qz::json
