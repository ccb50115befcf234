#pragma once
// The grounded merge: a model's summary of a turn is kept only as far as the
// turn's own record supports it. A text is grounded when every file-like
// word, every number of two or more digits and every compound identifier
// (snake_case, camelCase) in it occurs in the record (the evidence, the tool
// texts, the request and the assistant's summary, compared in lower case).
// Whatever is not grounded is replaced, field by field, by the activity
// summary written from the turn's facts. Pure but for one warning.

#include <string>
#include <string_view>
#include <vector>

#include "changelog/summary_parser.hpp"

namespace qz::changelog {

inline constexpr std::size_t kDescriptionCharacters = 1'200;

struct TurnSummaryInput {
  std::string user_prompt;
  std::string assistant_summary;
  std::vector<std::string> tools_used;
  std::string session_mode;
  std::string implementation_evidence;
};

// The record's texts in lower case, joined by line breaks.
[[nodiscard]] std::string grounding_text(const TurnSummaryInput& input);

// `grounding` must already be in lower case.
[[nodiscard]] bool text_is_grounded(std::string_view text, std::string_view grounding);

// The items of a bulleted text ("• a\n- b" gives "a", "b").
[[nodiscard]] std::vector<std::string> split_detail_bullets(std::string_view text);

// The model's category where the record allows it (a change category only
// with verified changes, else "plan"), its grounded headline (160
// characters), description (1,200) and detail items; the activity summary's
// text for the rest, and always its tools summary. A rejected headline that
// was not blank logs "Rejected ungrounded changelog headline for session
// {}: {}".
[[nodiscard]] ChangelogSummary merge_grounded_summary(std::string_view session_id, const ChangelogSummary& model,
                                                      const ChangelogSummary& activity, const TurnSummaryInput& input,
                                                      bool has_verified_changes);

}  // namespace qz::changelog
