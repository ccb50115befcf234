#pragma once
// The history operation (cherry-pick, revert, rebase) a checkout is in the
// middle of, sealed in a GitSequencerProof so that continue, skip and abort
// act only on the operation the user looked at, and the history guard that
// refuses to start another one meanwhile. Takes no lock; every call reads
// git's files afresh. Blocking: call from the blocking pool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/expert_records.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

class Sha256Digest;

struct GitSequencerState {
  bool in_progress = false;
  std::optional<GitSequencerKind> kind = std::nullopt;
  std::vector<std::string> conflicted_files = {};
  std::uint32_t remaining_steps = 0;
  std::optional<GitSequencerProof> proof = std::nullopt;
  friend bool operator==(const GitSequencerState&, const GitSequencerState&) = default;
};

// A rebase wins over a cherry-pick or revert left beside it. Nothing in
// progress (a folder outside any repository too) is the empty state, not an
// error. unknown "Couldn't inspect Git's in-progress operation state." when
// git cannot name its files; unknown "Couldn't fingerprint Git's
// in-progress operation state." when one cannot be read; capture failures
// pass through.
Result<GitSequencerState, GitOpError> read_git_sequencer_state(const std::filesystem::path& folder);

// mergeConflict "Finish or abort the current Git history operation before
// starting another one." with the conflicted paths while one is in progress.
Result<void, GitOpError> require_no_history_operation(const std::filesystem::path& folder);

// Adds `path` (relative to `git_dir` when inside it), then a file's length
// (u64 little-endian) and content, or a folder's entries in byte order, to
// the digest. Links are not followed for the walk; a link's content is what
// it points at while that stays inside `git_dir` (one that leads out fails).
// Content is read only from regular files, without blocking.
// A missing path adds nothing; any other failure is the file system's text.
Result<void, std::string> fingerprint_git_path(const std::filesystem::path& git_dir,
                                               const std::filesystem::path& path, Sha256Digest& digest);

// Non-blank lines not starting with "#" (a rebase todo list's steps).
[[nodiscard]] std::uint32_t count_remaining_steps(std::string_view todo);

}  // namespace qz::git

namespace qz::json {

template <>
struct RecordTraits<git::GitSequencerState> {
  using R = git::GitSequencerState;
  static constexpr std::string_view name = "GitSequencerState";
  static constexpr auto fields =
      std::make_tuple(field("inProgress", &R::in_progress), field("kind", &R::kind),
                      field("conflictedFiles", &R::conflicted_files), field("remainingSteps", &R::remaining_steps),
                      field("proof", &R::proof));
};

}  // namespace qz::json
