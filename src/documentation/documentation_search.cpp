/*
 * Answers one search by scanning the documentation tree, filtering the documents, scoring the ones
 * left and cutting one page out of the ranked hits. Filters run before the scorer, so a rejected
 * document costs no text matching. Until the page is built, hits only borrow from the scan result,
 * which therefore has to stay unchanged for the whole call.
 */
#include "documentation/documentation_internal.hpp"
#include "documentation/documentation_search.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/unicode_case.hpp"
#include "documentation/documentation_context.hpp"
#include "documentation/documentation_index.hpp"
#include "documentation/documentation_scoring.hpp"
#include "documentation/tree_scan.hpp"

namespace qz::documentation {
namespace {

using namespace internal;


// The three filters must all hold, and an empty one lets everything pass. Categories and statuses
// ask for any one of the listed values, while tags ask for all of them: wanted tags "api" and "db"
// reject a document tagged only "API".
bool passes_filters(const DocumentationDocument& document, const DocumentationSearchFilters& filters) {
  const auto& categories = filters.categories;
  if (!categories.empty() && std::find(categories.begin(), categories.end(), document.category) == categories.end()) {
    return false;
  }
  const auto& statuses = filters.statuses;
  if (!statuses.empty() && std::find(statuses.begin(), statuses.end(), document.status) == statuses.end()) {
    return false;
  }
  for (const auto& wanted : filters.tags) {
    const bool carried = std::any_of(document.tags.begin(), document.tags.end(),
                                     [&](const std::string& tag) { return ascii_case_equal(tag, wanted); });
    if (!carried) return false;
  }
  return true;
}

scoring::DocumentationFieldsView scored_fields(const DocumentationDocument& d) {
  return {.title = d.title,
          .description = d.description,
          .tags = d.tags,
          .features = d.features,
          .application_sections = d.application_sections,
          .source_paths = d.source_paths,
          .relative_path = d.relative_path,
          .content = d.content};
}

}  // namespace

DocResult<DocumentationSearchPage> search_documentation(const DocumentationScope& scope, std::string_view query,
                                                        const DocumentationSearchFilters& filters,
                                                        std::size_t limit, std::size_t offset) {
  QZ_TRY(auto root, resolve_root(scope, false));
  DocumentationSearchPage page;
  struct stat info {};
  // A missing folder is an answer, not a failure: the page goes back empty before the scan is
  // tried.
  if (::stat(root.folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return page;
  QZ_TRY(auto scanned, scan_documentation_tree(root.folder));
  const std::vector<std::string> terms = documentation::documentation_query_terms(query);

  struct Hit {
    scoring::DocumentationOrderKey key;
    std::string excerpt;
    // Points into scanned.documents, as the key's relative_path does, so that vector must not grow
    // or be reordered while hits exist.
    const DocumentationDocument* document;
  };
  std::vector<Hit> hits;
  for (const auto& document : scanned.documents) {
    if (!passes_filters(document, filters)) continue;
    auto scored = scoring::score_documentation_fields(terms, scored_fields(document));
    if (!scored) continue;
    hits.push_back({{scored->score, to_full_unicode_lower(document.title), document.relative_path},
                    std::move(scored->excerpt),
                    &document});
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const Hit& a, const Hit& b) { return scoring::documentation_key_before(a.key, b.key); });
  // The total counts every hit before paging, so an offset past the end gives no items but still
  // the full count.
  page.total = hits.size();
  const std::size_t size = std::clamp<std::size_t>(limit, 1, 100);
  for (std::size_t i = offset; i < hits.size() && page.items.size() < size; ++i) {
    DocumentationSearchResult result;
    // Whole documents are copied here only, for the hits on the page.
    result.document = *hits[i].document;
    result.excerpt = std::move(hits[i].excerpt);
    result.score = hits[i].key.score;
    page.items.push_back(std::move(result));
  }
  return page;
}

}  // namespace qz::documentation
