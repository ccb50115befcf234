#include "recall/enricher/enrichment_records.hpp"

#include "recall/recall_list_limit.hpp"
#include "recall/store/recall_stats.hpp"

namespace qz::recall {

Result<std::vector<storage::RecallEnrichmentRow>, std::string> list_enrichment_records(
    storage::Database& database, const std::string& project_path, std::optional<std::int64_t> limit) {
  auto rows = recall::list_recall_enrichments(database, project_path, recall_list_limit(limit));
  if (!rows.has_value()) return fail(rows.error().display());
  return std::move(*rows);
}

}  // namespace qz::recall
