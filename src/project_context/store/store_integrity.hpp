#pragma once
// The integrity check of a context store and the replay of its observation
// journal into a fresh store. Blocking.

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"
#include "project_context/model/project_context_error.hpp"
#include "project_context/store/claim_records.hpp"
#include "storage/connection.hpp"

namespace qz::project_context {

// True when "PRAGMA integrity_check" answers "ok" and every table and
// full-text table of the schema exists. Extra tables are tolerated.
[[nodiscard]] bool check_store_integrity(storage::Connection& connection);

struct JournalReplay {
  std::uint32_t replayed = 0;
  std::uint32_t unusable = 0;
};

// The observation's row of pc_observations; an id already present is left
// as it is and is no failure. Its dedupe hash is the SHA-256 of the trimmed
// claim text, NUL, the claim type, NUL and the scope's paths joined by ",".
Result<void, ProjectContextError> insert_observation_row(storage::Connection& connection,
                                                         const AgentObservation& observation);

// Inserts every readable record of the journal in file order (see
// load_journal_observations). A record the store refuses counts as unusable
// and is logged at debug level "skipping unreplayable observation: <error>";
// an existing id counts as replayed. Counts saturate.
JournalReplay replay_journal_observations(storage::Connection& connection, const std::filesystem::path& journal);

}  // namespace qz::project_context
