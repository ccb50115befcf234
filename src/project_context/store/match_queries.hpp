#pragma once
// The full-text match expressions of the store's searches, built from what a
// prompt or a task names. A text is cut at every character that is neither a
// letter nor a number (of any script) nor "_"; pieces shorter than two bytes
// are dropped (a lone ASCII character goes, a lone accented letter stays);
// the first 16 pieces over all texts are kept, repeats included. Each piece
// is quoted, so nothing in it is read as query syntax, and the pieces are
// joined with " OR ". The index's tokenizer also breaks at "_", so a quoted
// "file_index" matches the token "file" followed by "index".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qz::project_context {

// The path search's expression: each piece a prefix ("piece"*), so "pars"
// finds parser.rs. Nothing when no piece is kept.
[[nodiscard]] std::optional<std::string> build_path_match_query(const std::vector<std::string>& terms);

// The claim search's expression: each piece a whole phrase ("piece").
// Nothing when no piece is kept.
[[nodiscard]] std::optional<std::string> build_claim_match_query(std::string_view text);

}  // namespace qz::project_context
