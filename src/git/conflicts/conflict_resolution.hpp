#pragma once
// Settling one conflicted file: keep the checked-out side ("ours"), the
// incoming side ("theirs"), or save text the user edited ("manual"), then
// mark it resolved. Runs under the worktree lifecycle lock and only after
// the caller's proof still describes the merge. A manual save reaches the
// file by a walk that never leaves the repository, refuses a link there,
// and replaces the file through a temporary and renameat, keeping its mode.
// Blocking git runs and file writes.

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "core/result.hpp"
#include "git/conflicts/merge_conflict_proof.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

inline constexpr std::size_t kMaxManualResolutionBytes = 200'000;

// The stage numbers (1 ancestor, 2 ours, 3 theirs) of the output of
// "git ls-files -u": per line, the third white-space field before the first
// tab, read as an unsigned 8-bit decimal (one leading "+" allowed); other
// lines skipped.
[[nodiscard]] std::set<int> parse_unmerged_stages(std::string_view listing);

// resolve_conflict_file: the fresh state after the resolution. The failure
// texts are the conflict panel's (invalidName "That file isn't part of this
// project.", unknown "Couldn't safely reserve this repository for conflict
// resolution.", the proof failures, "That file doesn't need resolving.",
// stalePreview "That conflict changed. ...", `Pick "ours", "theirs", or
// "manual".`, the side, removal, staging and manual-save failures). A
// failure after the file was written does not undo the write.
Result<MergeConflictState, GitOpError> apply_conflict_resolution(const std::filesystem::path& folder,
                                                                 const std::string& file, const std::string& resolution,
                                                                 const std::optional<std::string>& content,
                                                                 const MergeConflictProof& expected);

}  // namespace qz::git
