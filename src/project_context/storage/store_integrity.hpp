#pragma once
// The integrity check of a context store and the replay of its observation
// journal into a fresh store. Blocking.

#include <cstdint>
#include <filesystem>

#include "storage/connection.hpp"

namespace qz::project_context {

// True when "PRAGMA integrity_check" answers "ok" and every table and
// full-text table of the schema exists. Extra tables are tolerated.
[[nodiscard]] bool check_store_integrity(storage::Connection& connection);

struct JournalReplay {
  std::uint32_t replayed = 0;
  std::uint32_t unusable = 0;
};

// Reads the journal whole (a missing or unreadable file gives no records),
// keeps the lines that read as an observation record (others are skipped
// and not counted) and inserts each into pc_observations in file order (an
// existing id is left alone). A record the store refuses counts as unusable
// and is logged at debug level "skipping unreplayable observation: <error>".
// Counts saturate.
JournalReplay replay_journal_observations(storage::Connection& connection, const std::filesystem::path& journal);

}  // namespace qz::project_context
