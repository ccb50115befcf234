#pragma once
// The field checks of the merge-handover run ledger. Each fails with the
// database error "Invalid merge handover run: ..." (shown to the interface as
// "Database error: Invalid merge handover run: ..."). Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"

namespace qz::git {

// The stages in their fixed order; the enumerator's value is the order number
// that stage transitions compare.
enum class MergeHandoverStage : std::uint8_t {
  kMergePending,
  kCreateTarget,
  kVerifyTarget,
  kSeedTarget,
  kFinalizeTarget,
  kCloseSource,
  kDeleteSourceBranch,
  kCompleted,
};

// DatabaseError "Invalid merge handover run: <detail>".
[[nodiscard]] AppError invalid_merge_handover_run_error(std::string_view detail);

// "merge-pending", ..., "completed".
[[nodiscard]] std::string_view stage_text(MergeHandoverStage stage);
// Exact text only; "unsupported stage <text>" otherwise.
Result<MergeHandoverStage> parse_merge_handover_stage(std::string_view text);
// 40 or 64 lowercase hex digits; "<field>; must be a full lowercase 40- or
// 64-character Git object id" otherwise (the agent registry's wording).
Result<void> require_git_object_id(std::string_view field, std::string_view value);
// Not blank (Unicode white space) and at most `limit` bytes.
Result<void> require_bounded_text(std::string_view field, std::string_view value, std::size_t limit);

}  // namespace qz::git
