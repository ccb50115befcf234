#include "recall/enricher/enrichment_records.hpp"

#include <algorithm>

#include "storage/records/recall_stats.hpp"

namespace qz::recall {

std::int64_t enrichment_list_limit(std::optional<std::int64_t> limit) {
  return limit ? std::clamp<std::int64_t>(*limit, 1, 200) : 20;
}

Result<std::vector<storage::RecallEnrichmentRow>, std::string> list_enrichment_records(
    storage::Database& database, const std::string& project_path, std::optional<std::int64_t> limit) {
  auto rows = storage::list_recall_enrichments(database, project_path, enrichment_list_limit(limit));
  if (!rows.has_value()) return fail(rows.error().display());
  return std::move(*rows);
}

}  // namespace qz::recall
