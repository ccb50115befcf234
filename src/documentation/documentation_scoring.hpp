#pragma once
// The relevance score of a project documentation document for a list of
// query terms, and the excerpt shown with it. Shared by the documentation
// search and the documentation context put in front of a prompt; splitting,
// filtering, sorting and paging belong to the callers.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::documentation::scoring {

// One indexed Markdown document (the fields the scorer reads).
struct DocumentationDocument {
  std::string id;
  std::string title;
  std::string description;
  std::vector<std::string> tags;
  std::vector<std::string> features;
  std::vector<std::string> application_sections;
  std::vector<std::string> source_paths;
  std::string relative_path;
  std::string content;
};

// The same fields borrowed from a caller's own record, so a search over a
// whole tree scores each document without copying its body.
struct DocumentationFieldsView {
  std::string_view title;
  std::string_view description;
  std::span<const std::string> tags;
  std::span<const std::string> features;
  std::span<const std::string> application_sections;
  std::span<const std::string> source_paths;
  std::string_view relative_path;
  std::string_view content;
};

struct DocumentationScore {
  std::string excerpt;
  double score = 0;
};

struct DocumentationHit {
  DocumentationDocument document;
  std::string excerpt;
  double score = 0;
};

// `terms` are lower-case (full lower-casing, as the document texts are
// lowered here), split and free of duplicates. Per term: 12 for
// the title, 8 for the tags, 6 for the description, 4 for the features,
// sections, source paths and path, plus its body occurrences (at most 10).
// Nothing when there are terms and none scored. The excerpt is the first
// paragraph naming a term (else the description, else the content),
// trimmed, cut to 320 characters with an ellipsis.
[[nodiscard]] std::optional<DocumentationHit> score_documentation_document(const std::vector<std::string>& terms,
                                                                          const DocumentationDocument& document);

// score_documentation_document on borrowed fields: the score and excerpt only.
[[nodiscard]] std::optional<DocumentationScore> score_documentation_fields(const std::vector<std::string>& terms,
                                                                          const DocumentationFieldsView& fields);

// The order of ranked hits: higher score first (a total order on doubles),
// then the lower-cased title, then the relative path, both in byte order.
[[nodiscard]] bool documentation_hit_before(const DocumentationHit& left, const DocumentationHit& right);

// That order on keys a caller computed once per hit (`lowered_title` is the
// title through to_full_unicode_lower), instead of lower-casing both titles on
// every comparison of a sort.
struct DocumentationOrderKey {
  double score = 0;
  std::string lowered_title;
  std::string_view relative_path;
};
[[nodiscard]] bool documentation_key_before(const DocumentationOrderKey& left, const DocumentationOrderKey& right);

}  // namespace qz::documentation::scoring
