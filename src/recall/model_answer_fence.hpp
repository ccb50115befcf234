#pragma once
// Models asked for strict JSON still wrap it in a Markdown code fence now and
// then; the recall readers take it off before reading.

#include <string_view>

namespace qz::recall {

// The answer trimmed, without a leading "```json" (or bare "```") and
// without a trailing "```", each taken off on its own, trimmed again.
[[nodiscard]] std::string_view without_code_fence(std::string_view answer);

}  // namespace qz::recall
