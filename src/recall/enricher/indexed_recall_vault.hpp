#pragma once
// The recall vault the prompt enrichment uses in the running application:
// the project's `.recall` folder and its mirror in the main database.

#include <memory>

#include "core/time/clock.hpp"
#include "recall/enricher/recall_vault.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

[[nodiscard]] std::shared_ptr<RecallVault> make_indexed_recall_vault(std::shared_ptr<storage::Database> database,
                                                                     const time::Clock& clock = time::system_clock());

// One `recall_enrichments` row: the prompt's first 200 characters with its
// secrets masked, the note keys as a JSON array. A failure is logged.
void log_recall_enrichment(storage::Database& database, const RecallEnrichmentRecord& record,
                           const time::Clock& clock = time::system_clock());

}  // namespace qz::recall
