#pragma once
// The project-documentation context put in front of a prompt: the ranked
// block (the documents that best match the prompt, with excerpts) and the
// catalogue block (one line per document that is not archived), both built
// from scanned documents within a budget counted in characters (Unicode
// scalar values), and the ranking they share with the documentation search.
// Pure: reading the documentation folder belongs to the caller.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documentation/documentation_scoring.hpp"

namespace qz::documentation {

// A scanned document with the fields the blocks show besides those the
// scorer reads. `category` is its word ("deployment", "operations",
// "configuration", "coding", "end-user"); `archived` its status.
struct CataloguedDocument {
  scoring::DocumentationDocument document;
  std::string category;
  std::string revision;
  bool archived = false;
};

struct RankedDocumentation {
  std::vector<scoring::DocumentationHit> items;
  std::vector<std::string> categories;  // the items' category words, in order
  std::vector<std::string> revisions;   // the items' revisions, in order
  std::size_t total = 0;
};

// "&" to "&amp;" first, then "<" to "&lt;" and ">" to "&gt;".
[[nodiscard]] std::string escape_prompt_markup(std::string_view text);

// The query's terms: cut at every character that is not a letter, a digit,
// "_" or "-"; trimmed, lower-cased, sorted in byte order, duplicates once.
[[nodiscard]] std::vector<std::string> documentation_query_terms(std::string_view query);

// Every document scored (archived ones too); without terms every document is
// a hit with score 0. Ranked, then `offset` skipped and at most `limit`
// (clamped to 1..100) kept; `total` counts all hits.
[[nodiscard]] RankedDocumentation rank_documentation(const std::vector<CataloguedDocument>& documents,
                                                     std::string_view query, std::size_t limit, std::size_t offset);

// The "<project_documentation>" block of the 12 best hits that fit
// `budget`; nothing below a budget of 160, without hits, or when not even
// one entry fits.
[[nodiscard]] std::optional<std::string> ranked_documentation_block(const std::vector<CataloguedDocument>& documents,
                                                                    std::string_view query, std::size_t budget);

// The "<project_documentation_catalogue>" block of the documents that are
// not archived, in the given order, as many as fit `budget`; nothing below
// a budget of 240 or without such a document. The header and closing are
// kept even when no entry fits.
[[nodiscard]] std::optional<std::string> documentation_catalogue_block(const std::vector<CataloguedDocument>& documents,
                                                                       std::size_t budget);

}  // namespace qz::documentation
