#pragma once
// The four versions of one conflicted file that the conflict editor shows:
// the common ancestor, the checked-out side, the incoming side (index stages
// 1, 3 and 2) and the file as it lies in the working tree, each as display
// text (binary: no text; cut at 200,000 bytes on a character boundary).
// Read under the repository's mutex between two proof checks, so the
// versions belong to the reviewed merge. Blocking git runs.

#include <filesystem>
#include <optional>
#include <string>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/conflicts/merge_conflict_proof.hpp"
#include "git/diffs/git_diff_result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

struct ConflictFileVersions {
  std::string path;
  std::optional<std::string> ours = std::nullopt;
  std::optional<std::string> theirs = std::nullopt;
  std::optional<std::string> base = std::nullopt;
  std::optional<std::string> merged = std::nullopt;
  bool binary = false;
  bool truncated = false;
  std::string ours_label = {};
  std::string theirs_label = {};
};

// A path the conflict commands accept: not empty, not absolute, no NUL,
// no ".." anywhere and no leading "." component ("a/./b" is fine), with "\"
// taken as a separator too and no leading backslash or drive ("C:").
[[nodiscard]] bool is_plain_conflict_path(const std::string& file);

// "git show :<stage>:<path>" through the runner; nothing when git fails.
[[nodiscard]] std::optional<DiffText> read_index_stage(const std::filesystem::path& folder, int stage,
                                                       const std::string& path);

// The working-tree side, reached without leaving the repository: a link
// gives its target text (never opened), a regular file its bytes; anything
// else, or any failure, nothing.
[[nodiscard]] std::optional<DiffText> read_merged_side(const std::filesystem::path& folder, const std::string& path);

// conflict_file_versions. Failures: invalidName "That file isn't part of
// this project." (not a plain path), the proof failures of
// verify_merge_proof (checked before and after reading), unknown "That file
// doesn't need resolving." (not among the conflicted files).
Result<ConflictFileVersions, GitOpError> read_conflict_file_versions(const std::filesystem::path& folder,
                                                                     const std::string& file,
                                                                     const MergeConflictProof& expected);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::ConflictFileVersions> {
  using R = git::ConflictFileVersions;
  static constexpr std::string_view name = "ConflictFileVersions";
  static constexpr auto fields = std::make_tuple(
      field("path", &R::path), field("ours", &R::ours), field("theirs", &R::theirs), field("base", &R::base),
      field("merged", &R::merged), field("binary", &R::binary), field("truncated", &R::truncated),
      field("oursLabel", &R::ours_label), field("theirsLabel", &R::theirs_label));
};

}  // namespace qz::json
