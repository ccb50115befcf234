#pragma once
// The commits a pending merge brings in (the MERGE_HEAD file) and the
// quick summary of a merge that the panel polls. Blocking git runs.

#include <filesystem>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

// "git rev-parse --git-path <name>": absolute as git answers it (a linked
// worktree's own git folder), else joined to `folder`. Failure: kind
// unknown, "Couldn't inspect the pending merge.", raw git's error.
Result<std::filesystem::path, GitOpError> git_path(const std::filesystem::path& folder, const std::string& name);

// The trimmed, non-blank lines of MERGE_HEAD in file order; empty when the
// file does not exist. An unreadable file (a link in its place, or one that
// is not UTF-8) is kind unknown "Couldn't inspect the pending merge."; a file
// without any commit
// id is kind stalePreview "The pending merge changed. Refresh Git before
// continuing.".
Result<std::vector<std::string>, GitOpError> read_merge_heads(const std::filesystem::path& folder);

struct ConflictSummary {
  bool in_progress = false;
  std::string kind = "none";  // "merge" or "none"
  std::vector<std::string> conflicted_files = {};
  friend bool operator==(const ConflictSummary&, const ConflictSummary&) = default;
};

// get_conflict_state: "git rev-parse -q --verify MERGE_HEAD", then the
// listing of "git diff --name-only --diff-filter=U -z" (names unquoted, as
// text). Never fails: git failures read as no merge or no files.
[[nodiscard]] ConflictSummary read_conflict_summary(const std::filesystem::path& folder);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::ConflictSummary> {
  using R = git::ConflictSummary;
  static constexpr std::string_view name = "ConflictSummary";
  static constexpr auto fields = std::make_tuple(field("inProgress", &R::in_progress), field("kind", &R::kind),
                                                 field("conflictedFiles", &R::conflicted_files));
};

}  // namespace qz::json
