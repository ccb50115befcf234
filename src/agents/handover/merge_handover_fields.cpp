/*
 * Maps merge handover stages to and from their stored text and validates the fields of a run. A
 * failed parse or check comes back as a database error that names the offending stage or field,
 * and a check that passes returns an empty success.
 */
#include "agents/handover/merge_handover_fields.hpp"

#include <array>
#include <string>

#include "core/white_space.hpp"

namespace qz::agents {
namespace {

// Indexed by the numeric value of MergeHandoverStage, so both must keep the same order: 0 is
// "merge-pending", 7 is "completed". Reordering one alone would shift both conversions.
constexpr std::array<std::string_view, 8> kStageTexts = {"merge-pending",  "create-target",   "verify-target",
                                                         "seed-target",    "finalize-target", "close-source",
                                                         "delete-source-branch", "completed"};

AppError invalid_run(std::string detail) { return AppError::database("Invalid merge handover run: " + detail); }

}  // namespace

// A value outside the table makes at() throw std::out_of_range.
std::string_view stage_text(MergeHandoverStage stage) { return kStageTexts.at(static_cast<std::size_t>(stage)); }

Result<MergeHandoverStage> parse_merge_handover_stage(std::string_view text) {
  for (std::size_t i = 0; i < kStageTexts.size(); ++i) {
    if (kStageTexts[i] == text) return static_cast<MergeHandoverStage>(i);
  }
  return fail(invalid_run("unsupported stage " + std::string(text)));
}

Result<void> require_git_object_id(std::string_view field, std::string_view value) {
  const bool hex = value.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if ((value.size() != 40 && value.size() != 64) || !hex) {
    return fail(invalid_run(std::string(field) + "; must be a full lowercase 40- or 64-character Git object id"));
  }
  return {};
}

Result<void> require_bounded_text(std::string_view field, std::string_view value, std::size_t limit) {
  if (is_blank(value)) return fail(invalid_run(std::string(field) + " must not be empty"));
  // Counts bytes, not characters; a text of exactly `limit` bytes passes.
  if (value.size() > limit) {
    return fail(invalid_run(std::string(field) + " exceeds the " + std::to_string(limit) + "-byte limit"));
  }
  return {};
}

}  // namespace qz::agents
