#pragma once
// The one tokenizer the context compiler compares texts with: task texts,
// claim texts and the bullet lines of context blocks all go through it, so
// one text always gives one token list. Pure.

#include <string>
#include <string_view>
#include <vector>

namespace qz::project_context {

// Whether a lower-case word is one of the 21 stop words (or "a").
[[nodiscard]] bool is_stop_word(std::string_view word);

// The distinct lower-case word tokens of `text`, sorted byte-wise: words are
// runs of letters, digits and "_" (Unicode letters and numbers included);
// pieces of one byte and stop words are left out.
[[nodiscard]] std::vector<std::string> text_tokens(std::string_view text);

// The same words in the order they first occur, each once: what a search
// asks for when the task named no keyword of its own.
[[nodiscard]] std::vector<std::string> text_tokens_in_order(std::string_view text);

// The Jaccard similarity of two token lists as `text_tokens` gives them
// (sorted, distinct); 0 when both are empty.
[[nodiscard]] float token_jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b);

}  // namespace qz::project_context
