#pragma once
// Where the resolution of a session's source branch against its base
// stands in the source worktree. Two kinds of work are recognised: a merge
// of the base head that git records there (phases conflicts, needsWork,
// readyToFinalize), and no recorded merge, where the worktree is at the
// reviewed source head (possibly with a staged repair of markers the source
// itself carries: readyToRepair, needsWork, alreadyIntegrated) or has moved
// past it (sourceRepaired, completedByAgent, needsWork). Reads only.
// Blocking.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "core/result.hpp"
#include "git/records/git_op_error.hpp"

namespace qz::git {

enum class MergeResolutionPhase : std::uint8_t {
  kConflicts,
  kReadyToRepair,
  kSourceRepaired,
  kReadyToFinalize,
  kCompletedByAgent,
  kAlreadyIntegrated,
  kNeedsWork,
};

// "ReadyToFinalize" and the like, as diagnostic texts name a phase.
[[nodiscard]] std::string capitalized_phase(MergeResolutionPhase phase);

struct MergeResolutionState {
  MergeResolutionPhase phase = MergeResolutionPhase::kNeedsWork;
  std::string source_branch;
  std::string source_head;
  std::string base_head;
  std::optional<std::string> merge_head = std::nullopt;
  std::vector<std::string> conflicted_files = {};
  std::vector<std::string> marker_files = {};
  std::vector<std::string> dirty_files = {};
  std::optional<std::string> resolution_tree_sha = std::nullopt;
  friend bool operator==(const MergeResolutionState&, const MergeResolutionState&) = default;
};

// "phase=ReadyToFinalize, expected tree {tree}, found Some(\"…\")": why a
// state is not the one a finalization reviewed.
[[nodiscard]] std::string describe_phase_mismatch(const MergeResolutionState& state, const std::string& tree);

struct MergeResolutionTarget {
  std::string source_branch;
  std::string source_head;  // the reviewed source head
  std::string base_branch;
  std::string base_head;
};

Result<MergeResolutionState, GitOpError> read_merge_resolution_state(const std::filesystem::path& worktree,
                                                                     const MergeResolutionTarget& target);

// Unstaged changes and untracked files that are not ignored, sorted, each once.
Result<std::vector<std::string>, GitOpError> list_unstaged_and_untracked_paths(const std::filesystem::path& folder);

// Paths with leftover markers in the staged content (against `base`) or in
// the unstaged content, sorted, each once. A staged check that fails while
// the index holds unmerged paths is expected and not a failure.
Result<std::vector<std::string>, GitOpError> list_conflict_marker_files(const std::filesystem::path& folder,
                                                                        const std::string& base, bool has_unmerged);

}  // namespace qz::git

namespace qz::json {

template <>
struct EnumTraits<git::MergeResolutionPhase> {
  using E = git::MergeResolutionPhase;
  static constexpr auto names = std::to_array<EnumName<E>>({{E::kConflicts, "conflicts"},
                                                            {E::kReadyToRepair, "readyToRepair"},
                                                            {E::kSourceRepaired, "sourceRepaired"},
                                                            {E::kReadyToFinalize, "readyToFinalize"},
                                                            {E::kCompletedByAgent, "completedByAgent"},
                                                            {E::kAlreadyIntegrated, "alreadyIntegrated"},
                                                            {E::kNeedsWork, "needsWork"}});
};

template <>
struct RecordTraits<git::MergeResolutionState> {
  using R = git::MergeResolutionState;
  static constexpr std::string_view name = "MergeResolutionState";
  static constexpr auto fields = std::make_tuple(
      field("phase", &R::phase), field("sourceBranch", &R::source_branch), field("sourceHead", &R::source_head),
      field("baseHead", &R::base_head), field("mergeHead", &R::merge_head),
      field("conflictedFiles", &R::conflicted_files), field("markerFiles", &R::marker_files),
      field("dirtyFiles", &R::dirty_files), field("resolutionTreeSha", &R::resolution_tree_sha));
};

}  // namespace qz::json
