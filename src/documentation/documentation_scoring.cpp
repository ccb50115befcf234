/*
 * Scores a document against search terms, picks an excerpt and orders the hits. Each field is
 * lowered once and searched for every term, with fixed points per field and a capped count for the
 * body. A document that matches is given an excerpt from its original text, and the comparison
 * functions then place hits by score, title and path. Terms must arrive already lowered, since
 * only the document's side is lowered here.
 */
#include "documentation/documentation_scoring.hpp"

#include <string.h>

#include <compare>
#include <string_view>

#include "core/unicode_case.hpp"
#include "core/utf8.hpp"
#include "core/white_space.hpp"

namespace qz::documentation::scoring {

namespace {

constexpr std::size_t kExcerptCharacters = 320;
constexpr std::size_t kBodyHitsPerTerm = 10;

std::string joined(std::span<const std::string> parts) {
  std::string text;
  for (const auto& part : parts) {
    // The address test keeps the space after an empty first part, where `text` is still empty. The
    // spaces stop a term without blanks from matching across two neighbouring tags.
    if (!text.empty() || &part != &parts.front()) text += ' ';
    text += part;
  }
  return text;
}

bool contains(std::string_view text, std::string_view term) { return text.find(term) != std::string_view::npos; }

// Non-overlapping occurrences, at most 10 (glibc's memmem: the body is long
// and the terms' first letters are common).
std::size_t count_body_hits(std::string_view body, std::string_view term) {
  // An empty term would match at every step without moving `at`, and so count as ten hits.
  if (term.empty()) return 0;
  std::size_t hits = 0;
  for (std::size_t at = 0; hits < kBodyHitsPerTerm && at < body.size();) {
    const void* found = ::memmem(body.data() + at, body.size() - at, term.data(), term.size());
    if (found == nullptr) break;
    ++hits;
    // Steps past the whole match, so "aa" is found twice in "aaaa", not three times.
    at = static_cast<std::size_t>(static_cast<const char*>(found) - body.data()) + term.size();
  }
  return hits;
}

// Returns the first paragraph that holds any term, in document order and not term order. Without
// terms or a matching paragraph it falls back to the description, then to the content. The result
// is a view into the document's text.
std::string_view excerpt_source(const std::vector<std::string>& terms, const DocumentationFieldsView& document) {
  const std::string_view content = document.content;
  std::size_t start = 0;
  while (!terms.empty() && start <= content.size()) {
    const std::size_t end = std::min(content.find("\n\n", start), content.size());
    const std::string_view paragraph = content.substr(start, end - start);
    // Lowers paragraph by paragraph because lowering can change byte lengths, so a position in a
    // lowered body would not fit the original text.
    const std::string lowered = to_full_unicode_lower(paragraph);
    for (const auto& term : terms) {
      if (contains(lowered, term)) return paragraph;
    }
    start = end + 2;
  }
  return document.description.empty() ? content : document.description;
}

std::string cut_excerpt(std::string_view text) {
  std::size_t characters = 0;
  std::size_t cut = 0;  // byte length of the first 319 characters
  for (std::size_t at = 0; at < text.size();) {
    // Marks where the 320th character starts. A text of 320 characters is still returned whole;
    // one of 321 becomes 319 characters and the ellipsis, again 320.
    if (characters == kExcerptCharacters - 1) cut = at;
    // Advances by at least one byte, so the loop ends even where no sequence length is found.
    at += std::max<std::size_t>(utf8_sequence_length(text, at), 1);
    ++characters;
  }
  if (characters <= kExcerptCharacters) return std::string(text);
  return std::string(text.substr(0, cut)) + "\u2026";
}

}  // namespace

std::optional<DocumentationScore> score_documentation_fields(const std::vector<std::string>& terms,
                                                             const DocumentationFieldsView& document) {
  const std::string title = to_full_unicode_lower(document.title);
  const std::string description = to_full_unicode_lower(document.description);
  const std::string tags = to_full_unicode_lower(joined(document.tags));
  const std::vector<std::string> reference_parts{joined(document.features), joined(document.application_sections),
                                                 joined(document.source_paths), std::string(document.relative_path)};
  const std::string references = to_full_unicode_lower(joined(reference_parts));
  const std::string body = to_full_unicode_lower(document.content);

  double score = 0;
  // Points add up over the terms. A term in the title and three times in the body gives 12 + 3 =
  // 15; one in every field and 25 times in the body gives 30 + 10 = 40.
  for (const auto& term : terms) {
    if (contains(title, term)) score += 12;
    if (contains(tags, term)) score += 8;
    if (contains(description, term)) score += 6;
    if (contains(references, term)) score += 4;
    score += static_cast<double>(count_body_hits(body, term));
  }
  // One matching term is enough. With no terms at all, each document is kept with score 0.
  if (!terms.empty() && score == 0) return std::nullopt;
  // Trims before cutting, so surrounding white space does not use up the excerpt's length.
  return DocumentationScore{.excerpt = cut_excerpt(trim_white_space(excerpt_source(terms, document))), .score = score};
}

std::optional<DocumentationHit> score_documentation_document(const std::vector<std::string>& terms,
                                                             const DocumentationDocument& document) {
  auto scored = score_documentation_fields(terms, {.title = document.title,
                                                   .description = document.description,
                                                   .tags = document.tags,
                                                   .features = document.features,
                                                   .application_sections = document.application_sections,
                                                   .source_paths = document.source_paths,
                                                   .relative_path = document.relative_path,
                                                   .content = document.content});
  if (!scored) return std::nullopt;
  return DocumentationHit{.document = document, .excerpt = std::move(scored->excerpt), .score = scored->score};
}

bool documentation_key_before(const DocumentationOrderKey& left, const DocumentationOrderKey& right) {
  // The operands are swapped to put higher scores first, while title and path ascend. strong_order
  // gives doubles a total order, which sorting relies on.
  if (const auto order = std::strong_order(right.score, left.score); order != 0) return order < 0;
  if (const auto order = left.lowered_title <=> right.lowered_title; order != 0) return order < 0;
  return left.relative_path < right.relative_path;
}

// Lowers both titles on every call; a long sort can build the keys once and use
// documentation_key_before instead.
bool documentation_hit_before(const DocumentationHit& left, const DocumentationHit& right) {
  return documentation_key_before({left.score, to_full_unicode_lower(left.document.title), left.document.relative_path},
                                  {right.score, to_full_unicode_lower(right.document.title), right.document.relative_path});
}

}  // namespace qz::documentation::scoring
