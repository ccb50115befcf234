#pragma once
// The harvest log as the recall panel lists it. Blocking (the main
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

// Newest first, at most `recall_list_limit(limit)` rows; the listing's own
// texts on failure.
Result<std::vector<storage::RecallHarvestRow>, std::string> list_harvest_records(storage::Database& database,
                                                                                const std::string& project_path,
                                                                                std::optional<std::int64_t> limit);

}  // namespace qz::recall

template <>
struct qz::json::RecordTraits<qz::storage::RecallHarvestRow> {
  using R = storage::RecallHarvestRow;
  static constexpr std::string_view name = "HarvestLogEntry";
  static constexpr auto fields = std::make_tuple(
      field("occurredAt", &R::occurred_at), field("commitHash", &R::commit_hash),
      field("fidelityStatus", &R::fidelity_status), field("noteSlug", &R::note_id), field("modelUsed", &R::model_used),
      field("costUsd", &R::cost_usd));
};
