#pragma once
// The enrichment log as the recall panel lists it. Blocking (the main
// database).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/record.hpp"
#include "core/result.hpp"
#include "storage/records/list_row_mappers.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

// Newest first, at most `recall_list_limit(limit)` rows; the listing's own texts on failure.
Result<std::vector<storage::RecallEnrichmentRow>, std::string> list_enrichment_records(
    storage::Database& database, const std::string& project_path, std::optional<std::int64_t> limit);

}  // namespace qz::recall

// The stored note list goes out as the JSON text it is.
template <>
struct qz::json::RecordTraits<qz::storage::RecallEnrichmentRow> {
  using R = storage::RecallEnrichmentRow;
  static constexpr std::string_view name = "EnrichmentRecord";
  static constexpr auto fields = std::make_tuple(
      field("occurredAt", &R::occurred_at), field("promptSummary", &R::user_prompt_summary),
      field("notesInjectedJson", &R::notes_injected), field("briefTokens", &R::brief_tokens),
      field("modelUsed", &R::model_used), field("costUsd", &R::cost_usd));
};
