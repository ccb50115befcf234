#pragma once
// The notes a prompt's brief may draw on: those recorded for the paths it
// names, full-text matches of its terms, the notes linking to those, and
// the vault's top landmines, one candidate per note under its strongest
// reason; beside them the vault's MANIFEST.md and today's and yesterday's
// journals (named by UTC date, as the harvester writes them). Blocking (the
// main database, one lock per query; the vault files without it).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time/clock.hpp"
#include "recall/enricher/prompt_signals.hpp"
#include "recall/vault/recall_vault_error.hpp"

namespace qz::storage {
class Database;
}

namespace qz::recall {

struct GatheredNotes {
  std::vector<RecallCandidate> candidates;  // strongest reason first, then by title
  std::optional<std::string> manifest;
  std::optional<std::string> journal;
};

// The distinct tags of the vault's notes, at most 500.
Result<std::vector<std::string>, RecallVaultError> list_vault_tags(storage::Database& database, std::int64_t vault_id);

// Path, backlink and landmine query failures end the gather; a term the
// full-text index rejects is skipped.
Result<GatheredNotes, RecallVaultError> gather_recall_candidates(storage::Database& database, std::int64_t vault_id,
                                                                 const std::filesystem::path& vault_root,
                                                                 const PromptSignals& signals,
                                                                 const time::Clock& clock = time::system_clock());

}  // namespace qz::recall
