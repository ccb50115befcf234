/*
 * Strips the fence by narrowing a view, so the result points into the caller's `answer` and must
 * not outlive its text.
 */
#include "recall/model_answer_fence.hpp"

#include "core/white_space.hpp"

namespace qz::recall {

std::string_view without_code_fence(std::string_view answer) {
  std::string_view text = trim_white_space(answer);
  // The longer mark is tested first; the bare one matches it too and would leave `json` in the
  // text.
  if (text.starts_with("```json")) {
    text.remove_prefix(7);
  } else if (text.starts_with("```")) {
    text.remove_prefix(3);
  }
  text = trim_white_space(text);
  if (text.ends_with("```")) text.remove_suffix(3);
  return trim_white_space(text);
}

}  // namespace qz::recall
