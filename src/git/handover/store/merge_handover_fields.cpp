/*
 * Translates stage texts to ordered stage numbers and back, and checks the texts that a run is
 * built from. Both translations use one table whose index is the enumerator's value, so a parsed
 * stage can be compared by number and printed again unchanged. The checks stop at the first broken
 * rule and build their errors through one helper. Nothing here keeps state or touches the
 * database.
 */
#include "git/handover/store/merge_handover_fields.hpp"

#include <array>
#include <string>

#include "core/white_space.hpp"

namespace qz::git {
namespace merge_handover_fields_detail {

// Entry i must be the text of the enumerator with value i: "seed-target" is at index 3, as
// kSeedTarget is 3. Reordering one side alone would give stored runs the wrong stage.
constexpr std::array<std::string_view, 8> kStageTexts = {"merge-pending",  "create-target",   "verify-target",
                                                         "seed-target",    "finalize-target", "close-source",
                                                         "delete-source-branch", "completed"};

}  // namespace merge_handover_fields_detail

AppError invalid_merge_handover_run_error(std::string_view detail) {
  return AppError::database("Invalid merge handover run: " + std::string(detail));
}

std::string_view stage_text(MergeHandoverStage stage) {
  // at() throws for a value outside the table, such as one cast from a bad number.
  return merge_handover_fields_detail::kStageTexts.at(static_cast<std::size_t>(stage));
}

Result<MergeHandoverStage> parse_merge_handover_stage(std::string_view text) {
  const auto& texts = merge_handover_fields_detail::kStageTexts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == text) return static_cast<MergeHandoverStage>(i);
  }
  return fail(invalid_merge_handover_run_error("unsupported stage " + std::string(text)));
}

Result<void> require_git_object_id(std::string_view field, std::string_view value) {
  // An empty value passes this test, since it holds no wrong character; the length test below
  // refuses it.
  const bool hex = value.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  if ((value.size() != 40 && value.size() != 64) || !hex) {
    return fail(invalid_merge_handover_run_error(std::string(field) +
                                                 "; must be a full lowercase 40- or 64-character Git object id"));
  }
  return {};
}

Result<void> require_bounded_text(std::string_view field, std::string_view value, std::size_t limit) {
  if (is_blank(value)) return fail(invalid_merge_handover_run_error(std::string(field) + " must not be empty"));
  if (value.size() > limit) {
    return fail(invalid_merge_handover_run_error(std::string(field) + " exceeds the " + std::to_string(limit) +
                                                 "-byte limit"));
  }
  return {};
}

}  // namespace qz::git
