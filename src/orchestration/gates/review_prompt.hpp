#pragma once
// The one user turn of a private reviewer: fixed protocol text, the frozen
// review context (run, writer attempt, merge target, merge base, the whole
// diff from target to source as the backend computed it, and the gate's own
// title, instructions and acceptance criteria) as indented JSON, and the two
// final line pairs the reviewer must end with, each carrying this dispatch's
// attestation token. Everything taken from the plan or the repository is cut
// to a bound, counted in Unicode scalar values. Blocking: one git diff of at
// most 10 s.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "orchestration/gates/review_gate_input.hpp"
#include "orchestration/gates/review_target.hpp"

namespace qz::storage {
class Database;
}

namespace qz::orchestration {

inline constexpr std::string_view kReviewTruncationMarker = "\n...[truncated by Quillarbor]";

// The text itself when it has at most `limit` characters, else its first
// `limit` characters followed by kReviewTruncationMarker.
[[nodiscard]] std::string truncate_review_text(std::string_view text, std::size_t limit);

// The prompt, with no line feed after its last line.
Result<std::string, std::string> build_frozen_review_prompt(storage::Database& database,
                                                            const OrchestrationReviewGateInput& input,
                                                            const ReviewMergeBaseProof& merge_base,
                                                            std::string_view token);

}  // namespace qz::orchestration
