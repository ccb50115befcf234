/*
 * Plain data records plus the tables that give each its JSON field names. An evaluation fills one
 * ReclaimableWorktree per checkout; a batch takes ReclaimRequest values and answers with one
 * ReclaimItemResult each, summed up in ReclaimResult. The trait tables tie members to names by
 * pointer, so a new member needs an entry there to be listed with the rest.
 */
#pragma once
// What the reclaim view and the reclaim commands exchange with the
// interface: one listed worktree with its state and reason, one requested
// removal and the batch's result.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json/enum_codec.hpp"
#include "core/json/record.hpp"
#include "worktree/removal/sweep_outcome.hpp"

namespace qz::worktree {

// kInUse does not come from a removal verdict: the evaluation sets it from session rows and live
// ids, before a verdict is asked for.
enum class ReclaimState : std::uint8_t { kReclaimable, kKeptDirty, kKeptUnmerged, kInUse, kBlocked };

// These two sentences cover the cases decided without a removal verdict; the others come from
// reclaim_state_for_outcome.
inline constexpr const char* kReclaimInUseReason = "A session is still using this checkout.";
inline constexpr const char* kReclaimNotRegisteredReason = "This checkout is no longer registered.";

struct ReclaimableWorktree {
  std::string project_path;
  std::string worktree_path;
  std::optional<std::string> branch;
  // The first session row that matched the checkout. Empty means no row owns it, which also
  // decides whether an unfinished add may be settled during removal.
  std::optional<std::string> session_id = std::nullopt;
  std::optional<std::string> session_name = std::nullopt;
  // Zero also stands for a size that could not be measured.
  std::uint64_t estimated_bytes = 0;
  // Starts as blocked, so a record whose state was not set does not pass for reclaimable.
  ReclaimState state = ReclaimState::kBlocked;
  std::optional<std::string> reason = std::nullopt;
  friend bool operator==(const ReclaimableWorktree&, const ReclaimableWorktree&) = default;
};

struct ReclaimRequest {
  std::string project_path;
  std::string worktree_path;
  // When absent, the branch found by the fresh evaluation is used for the removal.
  std::optional<std::string> branch;
};

struct ReclaimItemResult {
  std::string worktree_path;
  bool removed = false;
  // Stays zero for a kept checkout; for a removed one it is the estimate taken just before the
  // removal.
  std::uint64_t reclaimed_bytes = 0;
  std::optional<std::string> reason = std::nullopt;
  friend bool operator==(const ReclaimItemResult&, const ReclaimItemResult&) = default;
};

// Each handled request adds one item and raises exactly one of the two counts, so together they
// equal the number of items.
struct ReclaimResult {
  std::uint64_t removed_count = 0;
  std::uint64_t kept_count = 0;
  std::uint64_t reclaimed_bytes = 0;
  std::vector<ReclaimItemResult> items;
};

// The state and the user's sentence for a removal verdict (reclaimable has
// no sentence).
[[nodiscard]] std::pair<ReclaimState, std::optional<std::string>> reclaim_state_for_outcome(WorktreeSweepOutcome outcome);

}  // namespace qz::worktree

template <>
struct qz::json::EnumTraits<qz::worktree::ReclaimState> {
  using S = worktree::ReclaimState;
  // These spellings are what the interface sees, so renaming an enumerator must leave its text
  // alone.
  static constexpr auto names = std::to_array<EnumName<S>>({{S::kReclaimable, "reclaimable"},
                                                            {S::kKeptDirty, "keptDirty"},
                                                            {S::kKeptUnmerged, "keptUnmerged"},
                                                            {S::kInUse, "inUse"},
                                                            {S::kBlocked, "blocked"}});
};

template <>
struct qz::json::RecordTraits<qz::worktree::ReclaimableWorktree> {
  using R = worktree::ReclaimableWorktree;
  static constexpr std::string_view name = "ReclaimableWorktree";
  // The JSON names are camelCase while the members are snake_case; each pair is matched by hand
  // here.
  static constexpr auto fields =
      std::make_tuple(field("projectPath", &R::project_path), field("worktreePath", &R::worktree_path),
                      field("branch", &R::branch), field("sessionId", &R::session_id),
                      field("sessionName", &R::session_name), field("estimatedBytes", &R::estimated_bytes),
                      field("state", &R::state), field("reason", &R::reason));
};

template <>
struct qz::json::RecordTraits<qz::worktree::ReclaimRequest> {
  using R = worktree::ReclaimRequest;
  static constexpr std::string_view name = "ReclaimRequest";
  static constexpr auto fields = std::make_tuple(field("projectPath", &R::project_path),
                                                 field("worktreePath", &R::worktree_path), field("branch", &R::branch));
};

template <>
struct qz::json::RecordTraits<qz::worktree::ReclaimItemResult> {
  using R = worktree::ReclaimItemResult;
  static constexpr std::string_view name = "ReclaimItemResult";
  static constexpr auto fields =
      std::make_tuple(field("worktreePath", &R::worktree_path), field("removed", &R::removed),
                      field("reclaimedBytes", &R::reclaimed_bytes), field("reason", &R::reason));
};

template <>
struct qz::json::RecordTraits<qz::worktree::ReclaimResult> {
  using R = worktree::ReclaimResult;
  static constexpr std::string_view name = "ReclaimResult";
  static constexpr auto fields =
      std::make_tuple(field("removedCount", &R::removed_count), field("keptCount", &R::kept_count),
                      field("reclaimedBytes", &R::reclaimed_bytes), field("items", &R::items));
};
