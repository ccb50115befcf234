#pragma once
// The harvest log's writes: one row per commit the harvester finished with
// (a note made or updated, or a skip with its reason), whether a commit has
// a row already, and the note id that stays unique within a vault. Blocking
// (the main database; each statement group holds its lock alone).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

struct HarvestRecord {
  std::string commit_hash;
  std::vector<std::string> flagged_tokens = {};
  std::optional<std::string> reason = {};  // the skip reason
  std::optional<std::string> note_id = {};
  std::optional<std::string> outcome = {};          // "created", "recurrence", "superseded"
  std::optional<std::string> fidelity_status = {};  // "clean", "flagged"
  std::optional<std::string> model_used = {};
  double cost_usd = 0;
  bool skipped = false;
};

[[nodiscard]] HarvestRecord skipped_harvest_record(std::string commit_hash, std::string reason);

// Never fails towards the caller: a lost row is logged, and the next look
// only sees the commit as new again.
void log_commit_harvest(storage::Database& database, const std::string& project_path, const HarvestRecord& record,
                        const std::optional<std::string>& note_id, const time::Clock& clock = time::system_clock());

[[nodiscard]] Result<bool, RecallVaultError> commit_already_harvested(storage::Database& database,
                                                                     const std::string& project_path,
                                                                     const std::string& commit_hash);

// The candidate when the vault has no note of that id, else the candidate
// with "-" and the 14-digit UTC stamp appended.
[[nodiscard]] Result<std::string, RecallVaultError> unique_note_id(storage::Database& database,
                                                                  std::int64_t vault_id, const std::string& candidate,
                                                                  const time::Clock& clock = time::system_clock());

}  // namespace qz::recall
