#pragma once
// Choosing the recall notes for a prompt. Landmines (reason rank 0 and 1)
// are always in; a language model picks among the rest. The model is asked
// at most twice: a failed call or a malformed reply is retried once with the
// same request.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "recall/enricher/prompt_signals.hpp"
#include "recall/enricher/recall_model_client.hpp"
#include "recall/enricher/recall_selection.hpp"

namespace qz::recall {

// The selection step's system prompt, byte for byte (1301 bytes).
[[nodiscard]] std::string_view selection_system_prompt();

// The user text: the prompt, the mandatory ids, then each optional candidate
// with its type, trust, quoted title and the reason text of its rank.
[[nodiscard]] std::string build_selection_user_text(std::string_view prompt,
                                                    const std::vector<RecallSelection>& mandatory,
                                                    const std::vector<RecallCandidate>& optional);

struct SelectionReplyItem {
  std::string id;
  RecallAuthority authority = RecallAuthority::kPriorArt;
  std::optional<std::string> reason;  // a model may pick a note without saying why
};

// Reads {"selected": [{"id", "authority", "reason"?}, ...]}, white space and
// a Markdown code fence (``` or ```json before, ``` after, either alone)
// around it allowed. Error:
// "json parse: {decoder error} (got: {reply})".
[[nodiscard]] Result<std::vector<SelectionReplyItem>, std::string> parse_selection_reply(std::string_view reply);

// The mandatory selections, then the returned items that name an optional
// candidate and are not mandatory, in reply order (an item given twice is
// kept twice); other ids are dropped.
[[nodiscard]] std::vector<RecallSelection> merge_selection_reply(std::vector<RecallSelection> mandatory,
                                                                 const std::vector<SelectionReplyItem>& items,
                                                                 const std::vector<RecallCandidate>& optional);

struct RecallSelectionOutcome {
  std::vector<RecallSelection> selections;
  RecallModelUsage usage;
};

// Fails with the client's error when both calls fail, or with
// "config error: smart-select failed after retry: {parse error}" when both
// replies are malformed. Runs on the caller's executor; the two calls are
// awaited one after the other.
boost::asio::awaitable<Result<RecallSelectionOutcome, std::string>> select_recall_notes(
    std::string prompt, std::vector<RecallCandidate> candidates, std::string model, std::string thinking,
    RecallModelAccess access);

}  // namespace qz::recall
