#pragma once
// The relevance score of a project documentation document for a list of
// query terms, and the excerpt shown with it. Shared by the documentation
// search and the documentation context put in front of a prompt; splitting,
// filtering, sorting and paging belong to the callers.

#include <optional>
#include <string>
#include <vector>

namespace qz::sessions {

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

struct DocumentationHit {
  DocumentationDocument document;
  std::string excerpt;
  double score = 0;
};

// `terms` are lower-case, split and free of duplicates. Per term: 12 for
// the title, 8 for the tags, 6 for the description, 4 for the features,
// sections, source paths and path, plus its body occurrences (at most 10).
// Nothing when there are terms and none scored. The excerpt is the first
// paragraph naming a term (else the description, else the content),
// trimmed, cut to 320 characters with an ellipsis.
[[nodiscard]] std::optional<DocumentationHit> score_documentation_document(const std::vector<std::string>& terms,
                                                                          const DocumentationDocument& document);

// The order of ranked hits: higher score first (a total order on doubles),
// then the lower-cased title, then the relative path, both in byte order.
[[nodiscard]] bool documentation_hit_before(const DocumentationHit& left, const DocumentationHit& right);

}  // namespace qz::sessions
