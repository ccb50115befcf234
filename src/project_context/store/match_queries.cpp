/*
 * Cuts free text into words and turns them into a quoted full-text match expression. Both builders
 * share one cutter and one joiner and differ only in their input and in the suffix after each
 * closing quote. The collected pieces are views into the caller's text, so that text has to stay
 * alive until the join has copied them.
 */
#include "project_context/store/match_queries.hpp"

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"

namespace qz::project_context {
namespace {

constexpr std::size_t kMatchPieces = 16;

bool is_word_character(char32_t c) {
  if (c == '_') return true;
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return is_unicode_letter_or_number(c);
}

// Appends the text's pieces to `pieces` until it holds kMatchPieces.
void collect_pieces(std::string_view text, std::vector<std::string_view>& pieces) {
  // npos means that no piece is open; otherwise this is the byte offset where the open piece
  // began.
  std::size_t start = std::string_view::npos;
  const auto flush = [&](std::size_t end) {
    // Lengths are in bytes, so "src/a.rs" gives "src" and "rs". Once the list is full, further
    // pieces are dropped here.
    if (start != std::string_view::npos && end - start >= 2 && pieces.size() < kMatchPieces) {
      pieces.push_back(text.substr(start, end - start));
    }
    start = std::string_view::npos;
  };
  for (auto at = Utf8CodePoints(text).begin(); at != std::default_sentinel; ++at) {
    if (!is_word_character(*at)) {
      flush(at.offset());
    } else if (start == std::string_view::npos) {
      start = at.offset();
    }
  }
  // A text that ends inside a word has no separator after it, so its last piece is closed here.
  flush(text.size());
}

std::optional<std::string> join_quoted(const std::vector<std::string_view>& pieces, std::string_view suffix) {
  if (pieces.empty()) return std::nullopt;
  std::string query;
  for (const auto piece : pieces) {
    if (!query.empty()) query += " OR ";
    // A double quote is not a word character, so no piece can hold one and no escaping is needed.
    // Pieces "src" and "rs" with suffix "*" give "src"* OR "rs"*.
    query += '"';
    query += piece;
    query += '"';
    query += suffix;
  }
  return query;
}

}  // namespace

std::optional<std::string> build_path_match_query(const std::vector<std::string>& terms) {
  std::vector<std::string_view> pieces;
  for (const auto& term : terms) collect_pieces(term, pieces);
  return join_quoted(pieces, "*");
}

std::optional<std::string> build_claim_match_query(std::string_view text) {
  std::vector<std::string_view> pieces;
  collect_pieces(text, pieces);
  return join_quoted(pieces, "");
}

}  // namespace qz::project_context
